// pi's session files (~/.pi/agent/sessions/--<cwd>--/<time>_<id>.jsonl): a
// `session` header naming the id and folder, then entries, each appended
// once written. A message is written when it ends, never while it streams:
// a prompt opens a turn, an assistant message that stopped for tool calls
// leaves them running until their toolResult, and one that stopped for any
// other reason ends the turn. The file appears only with the session's first
// assistant message. Any thread, one thread at a time per file (the scanner
// parses several files at once).
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>

#include "scan/append_follower.hpp"
#include "scan/parsed_session.hpp"

namespace zivav {

class PiSession {
  public:
    void feed(simdjson::dom::object record);

    // Nullopt for a file without pi's session header, or without a time.
    std::optional<ParsedSession> session(const std::string& path) const;

  private:
    void message(simdjson::dom::object message, TimePoint at);

    bool header_ = false;
    std::string sessionId_;
    std::optional<std::string> cwd_;
    std::optional<TimePoint> started_, last_, turnEndedAt_;
    bool working_ = false;  // a prompt's turn is under way
    CallTally calls_;
};

using PiFollower = AppendFollower<PiSession>;

// Reads the whole file (the follower does the same, from where it stopped).
std::optional<ParsedSession> parsePiSession(const std::string& path);

}  // namespace zivav
