// Test and benchmark support: an OpenCode database in its real shapes, in WAL
// mode as OpenCode keeps it, written through a connection of its own.
#pragma once

#include <optional>
#include <string>

#include "model/time.hpp"

struct sqlite3;

namespace zivav::testing {

// Milliseconds since 1970, as OpenCode stores its times, as SQL text.
std::string openCodeMilliseconds(TimePoint t);

// An assistant message's data, created and (unless nullopt) completed at
// those times, with `finish` as its finish reason ("" for none).
std::string openCodeAssistant(TimePoint created, std::optional<TimePoint> completed, const std::string& finish);

class OpenCodeFile {
  public:
    // `generation`: 1 for the message and part tables, 2 for one row per
    // message. Times are given in seconds before `now`. Throws on any failure.
    OpenCodeFile(const std::string& path, int generation, TimePoint now);
    ~OpenCodeFile();
    OpenCodeFile(const OpenCodeFile&) = delete;
    OpenCodeFile& operator=(const OpenCodeFile&) = delete;

    void run(const std::string& sql);
    void session(const std::string& id, double updatedAgo, const std::string& parent = "", bool archived = false,
                 const std::string& directory = "/home/ana/src/web");
    void message(const std::string& session, const std::string& id, double createdAgo, const std::string& data);
    void tool(const std::string& session, const std::string& id, const std::string& name, const std::string& status,
              double startedAgo);

  private:
    std::string ms(double secondsAgo) const { return openCodeMilliseconds(now_ - Seconds(secondsAgo)); }

    sqlite3* db_ = nullptr;
    TimePoint now_;
};

}  // namespace zivav::testing
