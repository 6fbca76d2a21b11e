// The Codex rollout parser: the first line gives a session's identity (cached
// by the scanner), the tail gives its turns and tool calls. Scanning thread only.
#pragma once

#include <simdjson.h>
#include <optional>
#include <string>

#include <unordered_map>
#include <vector>

#include "scan/incremental_tail.hpp"
#include "scan/parsed_session.hpp"

namespace zivav {

// Facts from a rollout's first line, read once per file for the scanner's life.
struct CodexSessionMeta {
    std::string id;
    std::optional<std::string> cwd;
    std::optional<TimePoint> started;
    std::string originator;  // "codex-tui" for a session of Codex in a terminal
};

// Rollout path -> its first line's facts. Owned by the scanner, which drops a
// file's entry when the file is replaced or leaves the window.
using CodexMeta = std::unordered_map<std::string, CodexSessionMeta>;

// Nullopt when the tail holds no counted record with a timestamp. May add the
// file's entry to `meta`.
std::optional<ParsedSession> parseCodexRollout(const std::string& path, CodexMeta& meta);

// What one rollout record contributes to its session, kept per record so the
// session of a file that only grew can be derived again without re-reading.
struct CodexFact {
    enum class Kind { turnStart, turnEnd, call, output, item, context } kind = Kind::item;
    TimePoint at;
    std::string callID, name;
    std::optional<std::string> cwd;
};

// A window whose records give no last activity says nothing of its session.
inline bool anchorsWindow(const CodexFact& fact) {
    return fact.kind != CodexFact::Kind::context;
}

// Fills `fact` with what `record` contributes (reusing its storage); false for
// a record that contributes nothing.
bool codexFact(simdjson::dom::object record, CodexFact& fact);

// The first-line facts of the rollout at `path` (read once, then from `meta`);
// null when its first line is no JSON object.
const CodexSessionMeta* codexMetaFor(const std::string& path, CodexMeta& meta);

// Applies facts in file order, then makes the session.
class CodexFold {
  public:
    explicit CodexFold(const CodexSessionMeta* meta);
    void apply(const CodexFact& fact);
    std::optional<ParsedSession> finish(const std::string& path);

  private:
    const CodexSessionMeta* meta_;
    std::optional<std::string> cwd_;
    std::optional<TimePoint> lastActivity_;
    std::unordered_map<std::string, PendingTool> pending_;
    std::vector<TimePoint> toolCallTimes_;
    std::optional<TimePoint> turnEndedAt_;
    bool inTurn_ = false;
};

// The session from the facts a followed rollout's tail keeps, as parseCodexRollout
// would read it from the file.
std::optional<ParsedSession> foldCodexTail(const IncrementalTail<CodexFact>& tail, const std::string& path,
                                           CodexMeta& meta);

}  // namespace zivav
