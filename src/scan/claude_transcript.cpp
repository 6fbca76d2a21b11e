/*
 * Reads Claude Code transcript records into a ParsedSession in two steps. claudeFact turns one
 * JSON record into a ClaudeFact, a reused buffer it clears first, and ClaudeFold::apply folds the
 * facts in file order into open calls, call times, turn state, background tasks and the IDs of
 * tasks that ended; finish then builds the session. foldClaudeTail replays the facts a ClaudeTail
 * kept, while parseClaudeTranscript reads the file's tail itself and starts the fold over when the
 * reader asks. Task IDs come from three regular expressions compiled once, behind a byte scan that
 * keeps most texts away from them.
 */
#include "scan/claude_transcript.hpp"

#include <re2/re2.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "platform/files.hpp"
#include "scan/json_lines.hpp"

namespace zivav {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// Every pattern holds "ID", "agentId", "task-id" or "stopped task", which is why mentionsTaskID
// can skip texts without those words and lose no match.
struct Patterns {
    // Three wordings of a background launch, each with its own group, so a match fills exactly one
    // of groups 1 to 3 and callers pass anyGroup.
    RE2 launch{
        R"re(running in background with ID: ?([A-Za-z0-9_-]+)|moved to the background \(ID: ?([A-Za-z0-9_-]+)\)|Async agent launched[^\n]*\n\s*agentId: ?([A-Za-z0-9_-]+))re"};
    // Group 1 is the text inside <task-id>; the lazy any-character run crosses line breaks up to
    // the nearest <status> holding completed, failed, killed or stopped.
    RE2 finish{R"re(<task-id>([^<]+)</task-id>[\s\S]*?<status>(completed|failed|killed|stopped)</status>)re"};
    RE2 stop{R"re(Successfully stopped task: ?([A-Za-z0-9_-]+))re"};

    Patterns() {
        // Constants: a pattern that does not compile is a programming error.
        if (!launch.ok() || !finish.ok() || !stop.ok()) std::abort();
    }
};

const Patterns& patterns() {
    static const Patterns compiled;  // thread-safe once-only initialisation
    return compiled;
}

// The abort after the switch is reached only by a value outside the three enumerators.
const RE2& patternFor(TaskPattern p) {
    switch (p) {
        case TaskPattern::launch:
            return patterns().launch;
        case TaskPattern::finish:
            return patterns().finish;
        case TaskPattern::stop:
            return patterns().stop;
    }
    std::abort();
}

// Whether `word` stands in `text` with its character `k` at position `i`.
bool wordAround(std::string_view text, std::size_t i, std::string_view word, std::size_t k) {
    // Example: for "xagentId" and i = 6 (the 'I'), k = 5 takes the substring from 1, "agentId", so
    // true; i >= k keeps the start inside the text and the second test keeps the end there.
    return i >= k && i - k + word.size() <= text.size() && text.substr(i - k, word.size()) == word;
}

// The cheap test that keeps the pattern engine away from most texts: does the text
// hold "ID", "agentId", "task-id" or "stopped task"? Each word holds an 'I' or a
// 'k', both rare in tool output, so only their neighbourhoods are compared
// (four memmem passes cost more than the whole JSON parse).
bool mentionsTaskID(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // memchr jumps from one `c` to the next; when the test rejects a position, the loop's ++p
    // resumes just past it.
    auto anyAround = [&](char c, auto&& test) {
        for (const char* p = begin; p < end; ++p) {
            p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
            if (p == nullptr) return false;
            if (test(static_cast<std::size_t>(p - begin))) return true;
        }
        return false;
    };
    // The offsets are each word's marker position: 'I' is at 0 in "ID" and 5 in "agentId", 'k' at
    // 3 in "task-id" and 11 in "stopped task". The test is case-sensitive.
    return anyAround(
               'I', [&](std::size_t i) { return wordAround(text, i, "ID", 0) || wordAround(text, i, "agentId", 5); }) ||
           anyAround('k', [&](std::size_t i) {
               return wordAround(text, i, "task-id", 3) || wordAround(text, i, "stopped task", 11);
           });
}

// Every non-overlapping match, without the pre-filter.
template <typename Sink>
void forEachMatch(const RE2& re, std::string_view text, int group, bool anyGroup, Sink&& sink) {
    // Slot 0 holds the whole match; a group that took no part has a null data pointer.
    const int groups = re.NumberOfCapturingGroups();
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups) + 1);
    const re2::StringPiece input(text.data(), text.size());
    std::size_t pos = 0;
    while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, sub.data(), groups + 1)) {
        const re2::StringPiece* taken = nullptr;
        // With anyGroup the first group that took part is passed on and `group` is ignored;
        // otherwise only `group` is, and an out-of-range group passes nothing, though the search
        // still advances.
        if (anyGroup) {
            for (int g = 1; g <= groups && taken == nullptr; ++g) {
                if (sub[static_cast<std::size_t>(g)].data() != nullptr) taken = &sub[static_cast<std::size_t>(g)];
            }
        } else if (group >= 0 && group <= groups && sub[static_cast<std::size_t>(group)].data() != nullptr) {
            taken = &sub[static_cast<std::size_t>(group)];
        }
        if (taken != nullptr) sink(std::string_view(taken->data(), taken->size()));
        const std::size_t end = static_cast<std::size_t>(sub[0].data() - text.data()) + sub[0].size();
        // An empty match leaves `end` equal to `pos`, so the search moves one byte on instead of
        // looping forever; otherwise it resumes where the match ended, so matches never overlap.
        pos = end > pos ? end : pos + 1;
    }
}

// A set, so an ID reported both by a finish status and by a stop message is kept once.
void addEndedIDs(std::string_view text, std::set<std::string, std::less<>>& ended) {
    auto add = [&](std::string_view id) { ended.emplace(id); };
    forEachMatch(patterns().finish, text, 1, false, add);
    forEachMatch(patterns().stop, text, 1, true, add);
}

// All lists that textOf accepts: every element an object.
std::optional<array> objectList(simdjson::simdjson_result<element> value) {
    // A list with any non-object element yields nothing, not even the objects before it.
    array list;
    if (value.get_array().get(list) != simdjson::SUCCESS) return std::nullopt;
    for (element item : list) {
        if (!item.is_object()) return std::nullopt;
    }
    return list;
}

}  // namespace

// Example: a list of {"text":"a"}, {"type":"image"} and {"text":"b"} gives a and b joined by one
// line feed, since an item without text adds no separator. A string comes back as is and leaves
// `storage` untouched; anything else gives the cleared, empty `storage`, which must outlive the
// returned view.
std::string_view textOf(simdjson::simdjson_result<element> content, std::string& storage) {
    std::string_view text;
    if (content.get_string().get(text) == simdjson::SUCCESS) return text;
    storage.clear();
    if (auto list = objectList(content)) {
        bool first = true;
        for (object item : *list) {
            auto part = stringField(item, "text");
            if (!part) continue;
            if (!first) storage += '\n';
            storage += *part;
            first = false;
        }
    }
    return storage;
}

std::vector<std::string> matchIDs(TaskPattern pattern, std::string_view text, int group, bool anyGroup) {
    std::vector<std::string> ids;
    if (!mentionsTaskID(text)) return ids;
    forEachMatch(patternFor(pattern), text, group, anyGroup, [&](std::string_view id) { ids.emplace_back(id); });
    return ids;
}

namespace {

// Appends this text's IDs sorted and without repeats; IDs already in `ids` are not checked against
// them.
void addEnded(std::string_view text, std::vector<std::string>& ids) {
    if (!mentionsTaskID(text)) return;
    std::set<std::string, std::less<>> found;
    addEndedIDs(text, found);
    ids.insert(ids.end(), found.begin(), found.end());
}

// What Claude Code writes as the person's message when they press Escape
// during a turn, or refuse a tool call.
bool isInterrupt(std::string_view text) {
    return text == "[Request interrupted by user]" || text == "[Request interrupted by user for tool use]";
}

// For an assistant record, fills its tool calls and whether it stopped; for a person's record,
// fills its tool results, interruptions and ended task IDs.
void messageFact(object record, bool assistant, ClaudeFact& fact) {
    auto message = objectField(record, "message");
    auto content = message ? message->at_key("content") : simdjson::simdjson_result<element>(simdjson::NO_SUCH_FIELD);
    if (assistant) {
        if (auto list = objectList(content)) {
            for (object item : *list) {
                auto id = stringField(item, "id");
                if (stringField(item, "type") != "tool_use" || !id) continue;
                fact.toolUses.emplace_back(std::string(*id), std::string(stringField(item, "name").value_or("tool")));
            }
        }
        auto reason = message ? stringField(*message, "stop_reason") : std::nullopt;
        // Any other stop reason, or none, leaves stopped false, so the fold keeps the turn open.
        fact.stopped = reason && (*reason == "end_turn" || *reason == "stop_sequence");
        return;
    }
    std::string_view text;
    if (auto list = objectList(content)) {
        // Shared by the tool results of this message: each textOf call may overwrite it, so a
        // result's text is used up before the next item is read.
        std::string storage;
        for (object item : *list) {
            auto type = stringField(item, "type");
            if (type == "text") {
                // Accumulates, so one interrupt text among several items marks the whole message.
                fact.interrupted = fact.interrupted || isInterrupt(stringField(item, "text").value_or(""));
                continue;
            }
            if (type != "tool_result") continue;
            ClaudeFact::Result result;
            if (auto id = stringField(item, "tool_use_id")) result.toolUseID = std::string(*id);
            std::string_view resultText = textOf(item.at_key("content"), storage);
            // A text that fails the pre-filter gives a result that only closes its call.
            if (mentionsTaskID(resultText)) {
                forEachMatch(patterns().launch, resultText, 0, true,
                             [&](std::string_view launched) { result.launched.emplace_back(launched); });
                addEnded(resultText, result.ended);
            }
            fact.results.push_back(std::move(result));
        }
    } else if (content.get_string().get(text) == simdjson::SUCCESS) {
        fact.interrupted = isInterrupt(text);
        addEnded(text, fact.ended);
    }
}

}  // namespace

// Returns whether `record` gives a fact worth folding. The lists and flags are cleared first
// because callers reuse one fact; on false, the fact may be left partly filled and must not be
// applied.
bool claudeFact(object record, ClaudeFact& fact) {
    auto type = stringField(record, "type");
    if (!type) return false;
    fact.ended.clear();
    fact.toolUses.clear();
    fact.results.clear();
    fact.progressOf.clear();
    fact.stopped = fact.interrupted = fact.summary = false;
    // A queue record counts only when its content names at least one ended task.
    if (*type == "queue-operation") {
        auto content = stringField(record, "content");
        if (!content) return false;
        fact.kind = ClaudeFact::Kind::ended;
        addEnded(*content, fact.ended);
        return !fact.ended.empty();
    }
    if (*type == "system") {
        auto subtype = stringField(record, "subtype");
        fact.kind = ClaudeFact::Kind::turnEnd;
        // A missing or unreadable timestamp becomes kDistantPast, which apply treats as no time.
        fact.at = parseTimestamp(record.at_key("timestamp")).value_or(kDistantPast);
        fact.pendingBackground.reset();
        std::int64_t pending = 0;
        // Stays empty when the count is absent, so only an explicit 0 later marks background
        // subagents done.
        if (record.at_key("pendingBackgroundAgentCount").get_int64().get(pending) == simdjson::SUCCESS) {
            fact.pendingBackground = pending;
        }
        // Kind and time are set even for other subtypes and for sidechain records, but these
        // return false and are not folded.
        return !isTrue(record, "isSidechain") && subtype &&
               (*subtype == "stop_hook_summary" || *subtype == "turn_duration");
    }
    if (*type == "progress") {
        // A running call's output, hook or subagent step: the call names
        // itself in one of the two ids, depending on the kind of progress.
        auto ts = parseTimestamp(record.at_key("timestamp"));
        if (!ts) return false;
        fact.kind = ClaudeFact::Kind::progress;
        fact.at = *ts;
        // Both ids are kept when both are present, so the progress reaches whichever of them is an
        // open call.
        for (std::string_view key : {"parentToolUseID", "toolUseID"}) {
            if (auto id = stringField(record, key)) fact.progressOf.emplace_back(*id);
        }
        return !fact.progressOf.empty();
    }
    if (*type != "assistant" && *type != "user") return false;
    if (isTrue(record, "isSidechain")) return false;  // subagent traffic
    auto ts = parseTimestamp(record.at_key("timestamp"));
    if (!ts) return false;
    fact.kind = ClaudeFact::Kind::message;
    fact.assistant = *type == "assistant";
    fact.summary = !fact.assistant && isTrue(record, "isCompactSummary");
    fact.at = *ts;
    // Reuses the string already held; an absent field clears it, and apply then keeps the fold's
    // earlier value.
    auto assignIf = [](std::optional<std::string>& to, std::optional<std::string_view> from) {
        if (!from) {
            to.reset();
        } else if (to) {
            to->assign(*from);
        } else {
            to.emplace(*from);
        }
    };
    assignIf(fact.cwd, stringField(record, "cwd"));
    assignIf(fact.branch, stringField(record, "gitBranch"));
    messageFact(record, fact.assistant, fact);
    return true;
}

// Facts must come in file order: a message overwrites lastActivity_ and turnEnded_ without
// comparing times.
void ClaudeFold::apply(const ClaudeFact& fact) {
    switch (fact.kind) {
        case ClaudeFact::Kind::ended:
            ended_.insert(fact.ended.begin(), fact.ended.end());
            return;
        case ClaudeFact::Kind::turnEnd:
            // A turn end before any message has no turn to end, so it is ignored.
            if (!sawMessage_) return;
            turnEnded_ = true;
            if (fact.at != kDistantPast) turnEndedAt_ = fact.at;
            // The tool's own count: every background subagent has finished.
            if (fact.pendingBackground == 0) subagentsDoneAt_ = fact.at != kDistantPast ? fact.at : lastActivity_;
            return;
        case ClaudeFact::Kind::progress:
            for (const auto& id : fact.progressOf) {
                auto call = pending_.find(id);
                // Progress only moves a call's progressAt forward, is dropped for a call that is
                // not open, and does not count as activity.
                if (call != pending_.end() && !(fact.at < call->second.progressAt.value_or(kDistantPast))) {
                    call->second.progressAt = fact.at;
                }
            }
            return;
        case ClaudeFact::Kind::message:
            break;
    }
    lastActivity_ = fact.at;
    if (fact.cwd) cwd_ = fact.cwd;
    if (fact.branch) branch_ = fact.branch;
    if (fact.assistant) {
        for (const auto& [id, name] : fact.toolUses) {
            // A repeated id restarts its call at this message's time, and each occurrence still
            // adds a call time.
            pending_.insert_or_assign(id, PendingTool{name, fact.at});
            toolCallTimes_.push_back(fact.at);
        }
        turnEnded_ = fact.stopped;
        if (fact.stopped) turnEndedAt_ = fact.at;
    } else {
        // A result closes its call whatever its text; a relaunch under the same ID takes the newer
        // launch time.
        for (const auto& result : fact.results) {
            if (result.toolUseID) pending_.erase(*result.toolUseID);
            for (const auto& id : result.launched) background_.insert_or_assign(id, fact.at);
            ended_.insert(result.ended.begin(), result.ended.end());
        }
        ended_.insert(fact.ended.begin(), fact.ended.end());
        if (fact.interrupted) {
            pending_.clear();  // nothing the turn started still runs
            turnEnded_ = true;
            turnEndedAt_ = fact.at;
        } else if (fact.summary) {
            // The conversation goes on as it was before the compaction.
            turnEnded_ = turnEnded_ || !sawMessage_;
        } else {
            // Any other message from the person opens a new turn.
            turnEnded_ = false;
        }
    }
    // Set after the kinds above, so for the first message it is still false, and a first summary
    // leaves the turn ended.
    sawMessage_ = true;
}

// A file with no main-conversation message gives nothing, whatever other records it holds.
std::optional<ParsedSession> ClaudeFold::finish(const std::string& path, std::optional<TimePoint> born) {
    if (!sawMessage_) return std::nullopt;
    ParsedSession session;
    // The file name without its extension: /p/abc.jsonl gives abc.
    session.id = std::filesystem::path(path).stem().string();
    session.source = AgentSource::claude;
    session.cwd = cwd_;
    session.branch = branch_;
    session.startedAt = born.value_or(lastActivity_);
    session.lastActivity = lastActivity_;
    session.pending = latestPending(pending_);
    session.turnEnded = turnEnded_;
    session.turnEndedAt = turnEndedAt_;
    session.subagentsDoneAt = subagentsDoneAt_;
    session.endedTasks.assign(ended_.begin(), ended_.end());
    session.toolCallTimes = toolCallTimes_;
    // A task whose end appears anywhere in the fold is dropped, whether that end came before or
    // after its launch.
    for (const auto& [id, launched] : background_) {
        if (!ended_.contains(id)) session.background.emplace(id, launched);
    }
    return session;
}

std::optional<ParsedSession> foldClaudeTail(ClaudeTail& tail, const std::string& path) {
    ClaudeFold fold;
    tail.forEach([&](const ClaudeFact& fact) { fold.apply(fact); });
    // The birth time is kept in the tail, so fileCreationTime runs once for as long as the tail is
    // kept.
    auto& born = tail.memo();
    if (!born) born = fileCreationTime(path);  // the same file keeps its birth time
    return fold.finish(path, *born);
}

std::optional<ParsedSession> parseClaudeTranscript(const std::string& path) {
    ClaudeFold fold;
    ClaudeFact fact;
    // Reads at most kTailBytes from the end; a record that gives no fact is neither folded nor
    // reported as anchoring the window.
    readTailUntil(
        path, kTailBytes,
        [&](object record) {
            if (!claudeFact(record, fact)) return false;
            fold.apply(fact);
            return anchorsWindow(fact);
        },
        [&] { fold = ClaudeFold(); });
    return fold.finish(path, fileCreationTime(path));
}

}  // namespace zivav
