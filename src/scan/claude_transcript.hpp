// The Claude Code transcript parser: condenses the tail of one session's
// JSON-lines file into a ParsedSession. Any thread, one thread at a time per
// file (the scanner parses several files at once); pure apart from
// reading the file and its creation time.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

#include "scan/incremental_tail.hpp"
#include "scan/parsed_session.hpp"

namespace zivav {

// Nullopt when the file holds no usable user or assistant record, or cannot be read.
std::optional<ParsedSession> parseClaudeTranscript(const std::string& path);

// What one record contributes to its session: kept per record so that the
// session of a file that only grew can be derived again without re-reading.
struct ClaudeFact {
    struct Result {
        std::optional<std::string> toolUseID;
        std::vector<std::string> launched;  // background task ids
        std::vector<std::string> ended;
    };
    // progress: a running call reports on itself, without any message.
    enum class Kind { ended, turnEnd, message, progress } kind = Kind::ended;
    std::vector<std::string> ended;  // task ids a queue notice or a user text ends
    bool assistant = false;
    TimePoint at;
    std::optional<std::string> cwd, branch;
    std::vector<std::pair<std::string, std::string>> toolUses;  // id, name
    std::vector<Result> results;
    std::vector<std::string> progressOf;  // ids of the calls a progress record reports on
    bool stopped = false;                 // the assistant's stop reason ends the turn
    bool interrupted = false;             // the person pressed Escape or refused a call: the turn is over
    bool summary = false;                 // the summary written after a compaction: no turn of its own
    // turnEnd: the background subagents the turn's end left running, where it says.
    std::optional<std::int64_t> pendingBackground;
};

// Only a message says what a session does: a window without one is widened.
inline bool anchorsWindow(const ClaudeFact& fact) {
    return fact.kind == ClaudeFact::Kind::message;
}

// Fills `fact` with what `record` contributes (reusing its storage, so a full
// parse allocates little); false for a record that contributes nothing.
bool claudeFact(simdjson::dom::object record, ClaudeFact& fact);

// Applies facts in file order, then makes the session of the file at `path`.
class ClaudeFold {
  public:
    void apply(const ClaudeFact& fact);
    // `born`: the file's birth time, where the system keeps one.
    std::optional<ParsedSession> finish(const std::string& path, std::optional<TimePoint> born);

  private:
    std::unordered_map<std::string, PendingTool> pending_;
    std::map<std::string, TimePoint> background_;
    std::set<std::string, std::less<>> ended_;
    std::optional<TimePoint> turnEndedAt_;
    std::optional<TimePoint> subagentsDoneAt_;
    std::optional<std::string> cwd_;
    std::optional<std::string> branch_;
    std::vector<TimePoint> toolCallTimes_;
    bool turnEnded_ = false;
    TimePoint lastActivity_;
    bool sawMessage_ = false;
};

// A transcript's kept window, and its birth time once asked (nullopt inside:
// the system keeps none).
using ClaudeTail = IncrementalTail<ClaudeFact, std::optional<std::optional<TimePoint>>>;

// The session of the transcript at `path` from its window, brought up to date
// by `tail.update`.
std::optional<ParsedSession> foldClaudeTail(ClaudeTail& tail, const std::string& path);

// The text of a tool result's "content": a string as is, a list of objects as its
// string "text" members joined by line feeds, anything else empty. Returns a view
// into the record or into `storage`.
std::string_view textOf(simdjson::simdjson_result<simdjson::dom::element> content, std::string& storage);

enum class TaskPattern { launch, finish, stop };

// Ids captured by `pattern` in `text`: with anyGroup, the first capture group that
// took part in each match; otherwise group `group`. Texts that mention no task
// id at all are not searched.
std::vector<std::string> matchIDs(TaskPattern pattern, std::string_view text, int group, bool anyGroup);

}  // namespace zivav
