/*
 * Turns one Codex rollout file into a ParsedSession. codexMetaFor reads the file's first record
 * once for its id, folder, start time and originator, and caches the result in the caller's
 * CodexMeta map. codexFact reduces each later record to a CodexFact, and CodexFold applies those
 * facts in file order to track the open turn, unanswered calls, call times and last activity.
 * parseCodexRollout reads facts from the file's tail, while foldCodexTail refolds the facts an
 * IncrementalTail already keeps. Both start from the same cached metadata and end in
 * CodexFold::finish.
 */
#include "scan/codex_rollout.hpp"

#include <filesystem>
#include <unordered_map>

#include "scan/json_lines.hpp"

namespace zivav {
namespace {

using simdjson::dom::object;

// Byte cap handed to readFirstRecord for the first record, 4 MiB.
constexpr std::size_t kFirstLineBytes = 4194304;

std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

// The returned pointer aims into the map, and unordered_map keeps elements in place across
// rehashes, so it stays valid until that path's entry is erased.
const CodexSessionMeta* codexMetaFor(const std::string& path, CodexMeta& meta) {
    if (auto it = meta.find(path); it != meta.end()) return &it->second;
    std::optional<CodexSessionMeta> found;
    readFirstRecord(path, kFirstLineBytes, [&](object first) {
        CodexSessionMeta m;
        auto payload = objectField(first, "payload");
        auto id = payload ? stringField(*payload, "id") : std::nullopt;
        // A first record without payload.id takes the file's name as the id.
        m.id = id ? std::string(*id) : fileName(path);
        if (auto cwd = payload ? stringField(*payload, "cwd") : std::nullopt) m.cwd = std::string(*cwd);
        // Left empty when the timestamp is missing or unparsable; finish then starts the session
        // at its last activity.
        m.started = parseTimestamp(first.at_key("timestamp"));
        if (auto originator = payload ? stringField(*payload, "originator") : std::nullopt) {
            m.originator = std::string(*originator);
        }
        found = std::move(m);
    });
    if (!found) return nullptr;  // tried again on the next parse
    // Only a successfully read first record is cached, so a failed read leaves the map untouched.
    return &meta.emplace(path, std::move(*found)).first->second;
}

// A record without a usable timestamp returns before `fact` is touched. callID, name and cwd are
// written only for the kinds that use them, so they may still hold an earlier record's values;
// readers must go by `kind`.
bool codexFact(object record, CodexFact& fact) {
    auto ts = parseTimestamp(record.at_key("timestamp"));
    if (!ts) return false;
    auto type = stringField(record, "type");
    object payload;
    // A payload that is missing or not an object makes every `field` lookup yield nullopt.
    bool hasPayload = record.at_key("payload").get_object().get(payload) == simdjson::SUCCESS;
    auto field = [&](std::string_view key) { return hasPayload ? stringField(payload, key) : std::nullopt; };
    auto kind = field("type");
    fact.at = *ts;
    if (type == "event_msg" && kind) {
        // Codex accepts the turn_* names as those of the task_* events.
        if (*kind == "task_started" || *kind == "turn_started") {
            fact.kind = CodexFact::Kind::turnStart;
        } else if (*kind == "task_complete" || *kind == "turn_complete" || *kind == "turn_aborted") {
            fact.kind = CodexFact::Kind::turnEnd;
        } else {
            // Other event_msg kinds, such as token_count, neither move the turn nor count as
            // activity.
            return false;
        }
    } else if (type == "response_item") {
        auto callID = field("call_id");
        // A call needs both call_id and a call type; a function_call without call_id falls through
        // to item, which counts as activity but not as a call.
        if (callID && kind && (*kind == "function_call" || *kind == "custom_tool_call")) {
            fact.kind = CodexFact::Kind::call;
            fact.callID = std::string(*callID);
            // A call without a name is pending as "tool".
            fact.name = std::string(field("name").value_or("tool"));
        } else if (callID && kind && (*kind == "function_call_output" || *kind == "custom_tool_call_output")) {
            fact.kind = CodexFact::Kind::output;
            fact.callID = std::string(*callID);
        } else {
            // Any other response_item counts only as activity.
            fact.kind = CodexFact::Kind::item;
        }
    } else if (type == "turn_context") {
        auto cwd = field("cwd");
        // A turn_context whose cwd is not a string, such as a number, is dropped, so the previous
        // folder stays.
        if (!cwd) return false;
        fact.kind = CodexFact::Kind::context;
        fact.cwd = std::string(*cwd);
    } else {
        return false;
    }
    return true;
}

// The folder starts from the first record and is replaced by each later turn_context fact.
CodexFold::CodexFold(const CodexSessionMeta* meta) : meta_(meta), cwd_(meta ? meta->cwd : std::nullopt) {}

void CodexFold::apply(const CodexFact& fact) {
    switch (fact.kind) {
        case CodexFact::Kind::turnStart:
            inTurn_ = true;
            break;
        case CodexFact::Kind::turnEnd:
            inTurn_ = false;
            // Ending a turn forgets every unanswered call, whether or not it got output.
            pending_.clear();
            turnEndedAt_ = fact.at;  // completed, or aborted by Esc or Ctrl+C at a prompt
            break;
        case CodexFact::Kind::call:
            // A repeated call id replaces the earlier entry with the newer name and time.
            pending_.insert_or_assign(fact.callID, PendingTool{fact.name, fact.at});
            // Kept for every call, including ones later answered.
            toolCallTimes_.push_back(fact.at);
            break;
        case CodexFact::Kind::output:
            pending_.erase(fact.callID);
            break;
        case CodexFact::Kind::item:
            break;
        case CodexFact::Kind::context:
            cwd_ = fact.cwd;
            return;  // not activity
    }
    lastActivity_ = fact.at;
}

// Nullopt when no applied fact set last activity, for example when only context facts were seen.
std::optional<ParsedSession> CodexFold::finish(const std::string& path) {
    if (!lastActivity_) return std::nullopt;
    ParsedSession session;
    session.id = meta_ ? meta_->id : fileName(path);
    session.source = AgentSource::codex;
    session.cwd = cwd_;
    // With no metadata, or metadata without a start, the session starts at its last activity.
    session.startedAt = meta_ && meta_->started ? *meta_->started : *lastActivity_;
    session.lastActivity = *lastActivity_;
    session.pending = latestPending(pending_);
    // Reads as ended when no turn start followed the last turn end, including a tail that never
    // showed a start.
    session.turnEnded = !inTurn_;
    session.turnEndedAt = turnEndedAt_;
    session.toolCallTimes = toolCallTimes_;
    return session;
}

std::optional<ParsedSession> foldCodexTail(const IncrementalTail<CodexFact>& tail, const std::string& path,
                                           CodexMeta& meta) {
    // The metadata is fetched once here; each fact in the tail is then applied in order.
    CodexFold fold(codexMetaFor(path, meta));
    tail.forEach([&](const CodexFact& fact) { fold.apply(fact); });
    return fold.finish(path);
}

std::optional<ParsedSession> parseCodexRollout(const std::string& path, CodexMeta& meta) {
    CodexFold fold(codexMetaFor(path, meta));
    CodexFact fact;
    readTailUntil(
        path, kTailBytes,
        [&](object record) {
            // The callback's result is true only for facts that set last activity; skipped records
            // and context facts give false.
            if (!codexFact(record, fact)) return false;
            fold.apply(fact);
            return anchorsWindow(fact);
        },
        [&] { fold = CodexFold(codexMetaFor(path, meta)); });
    return fold.finish(path);
}

}  // namespace zivav
