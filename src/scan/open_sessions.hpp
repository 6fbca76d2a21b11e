// Finds the Claude Code sessions that the Claude desktop app keeps open, as the
// set of their transcript files, so the scanner can keep them on screen however
// quiet they are. Reads the app's session records; writes nothing.
// Scanning thread only; failures narrow the set, nothing is reported.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/time.hpp"
#include "scan/file_walk.hpp"

namespace zivav {

class OpenClaudeSessions {
  public:
    // `home` forms the transcript paths, exactly as the scanner forms its own.
    // `appSupport` holds the desktop app's data folders.
    OpenClaudeSessions(std::string home, std::string appSupport);

    // Rebuilds the set from the desktop app's records as of `now`, reading
    // only the records that changed since the last refresh. With
    // `recordsUnchanged` (file events saw nothing written in `recordFolders`
    // since then) the folders are not even listed.
    void refresh(TimePoint now, bool recordsUnchanged = false);

    // Where the records are kept: the "claude-code-sessions" folder of each
    // app folder whose name begins with "Claude", and of "Claude" even before
    // it exists.
    std::vector<std::string> recordFolders() const;

    // False while a record is a link: what it leads to can change unseen by
    // file events on the record folders.
    bool eventsCanTell() const { return linkedRecords_ == 0; }

    const std::set<std::string>& transcripts() const { return transcripts_; }
    TimePoint refreshedAt() const { return refreshedAt_; }
    // When the first of the records that keep a session open grows too old
    // to count, so that a refresh then drops it on time.
    TimePoint expiresAt() const { return expiresAt_; }

  private:
    // What the rules need from one record; nullopt for one that is no record.
    struct Record {
        bool archived = false;
        std::optional<double> lastActivityMs;
        std::optional<std::string> sessionId;
    };
    static std::optional<Record> parseRecord(const std::string& text);
    struct Entry {
        FileStamp stamp;
        bool linked = false;
        bool read = false;  // records too old to matter are never read
        std::optional<Record> record;
    };

    std::string home_;
    std::string appSupport_;
    std::map<std::string, Entry> records_;  // by path, as last listed
    std::size_t linkedRecords_ = 0;
    std::set<std::string> transcripts_;
    TimePoint refreshedAt_ = kDistantPast;
    TimePoint expiresAt_ = kDistantFuture;
};

}  // namespace zivav
