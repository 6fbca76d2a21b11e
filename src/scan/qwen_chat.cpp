/*
 * Builds one Qwen Code session's state from its chat records, which the follower feeds one at a
 * time. feed takes the times, the ids, the folder and the branch, then dispatches on the record
 * type to prompt, assistant, tool-result or subagent-telemetry handling. Calls are tracked in a
 * CallTally, and endTurn clears them all. session turns the accumulated state into a
 * ParsedSession, and parseQwenChat runs a fresh follower over a whole file.
 */
#include "scan/qwen_chat.hpp"

#include <algorithm>
#include <filesystem>

#include "scan/gemini_parts.hpp"

namespace zivav {
namespace {

using simdjson::dom::array;
using simdjson::dom::object;

// The call name that runs a subagent; session counts the running calls with this name.
constexpr std::string_view kSubagentTool = "agent";

// The ids of the calls whose responses the parts carry.
template <typename Visit>
void forEachResponse(simdjson::simdjson_result<simdjson::dom::element> parts, Visit&& visit) {
    array list;
    // Parts that are not an array yield nothing; parts without a functionResponse, or whose
    // response lacks an id, are skipped.
    if (parts.get_array().get(list) != simdjson::SUCCESS) return;
    for (auto part : list) {
        object response;
        if (part.at_key("functionResponse").get_object().get(response) != simdjson::SUCCESS) continue;
        if (auto id = stringField(response, "id")) visit(*id);
    }
}

}  // namespace

void QwenChat::feed(object record) {
    auto type = stringField(record, "type");
    auto at = parseTimestamp(record.at_key("timestamp"));
    // A record lacking a type or a readable timestamp is ignored entirely, including its cwd and
    // branch.
    if (!type || !at) return;
    // Taking the max and the min keeps the span right even when timestamps arrive out of order.
    last_ = last_ ? std::max(*last_, *at) : *at;
    started_ = started_ ? std::min(*started_, *at) : *at;
    // The first sessionId seen is kept; the latest cwd wins, and the latest non-empty branch wins.
    if (sessionId_.empty()) {
        if (auto id = stringField(record, "sessionId")) sessionId_ = std::string(*id);
    }
    if (auto cwd = stringField(record, "cwd")) cwd_ = std::string(*cwd);
    if (auto branch = stringField(record, "gitBranch"); branch && !branch->empty()) branch_ = std::string(*branch);
    object message;
    const bool hasMessage = record.at_key("message").get_object().get(message) == simdjson::SUCCESS;
    if (*type == "user" && hasMessage) {
        // A prompt, unless the parts only answer calls.
        bool answers = false;
        forEachResponse(message.at_key("parts"), [&](std::string_view id) {
            answers = true;
            calls_.answered(id);
        });
        // A user record whose parts answer any call is a tool answer, not a prompt, and leaves
        // working_ as it was.
        if (!answers) working_ = true;
    } else if (*type == "assistant" && hasMessage) {
        assistant(message, *at);
    } else if (*type == "tool_result") {
        results(record, *at);
    } else if (*type == "system" && stringField(record, "subtype") == "ui_telemetry") {
        // A subagent's model call: its call in the session reports progress.
        object event;
        // Telemetry counts only when its uiEvent names a subagent; then every running call named
        // "agent" is stamped with this time as progress.
        if (record.at_key("systemPayload").at_key("uiEvent").get_object().get(event) != simdjson::SUCCESS ||
            !stringField(event, "subagent_name")) {
            return;
        }
        for (auto& [id, call] : calls_.running()) {
            if (call.name == kSubagentTool) call.progressAt = *at;
        }
    }
}

void QwenChat::assistant(object message, TimePoint at) {
    bool calls = false;
    array parts;
    if (message.at_key("parts").get_array().get(parts) == simdjson::SUCCESS) {
        for (auto part : parts) {
            object call;
            if (part.at_key("functionCall").get_object().get(call) != simdjson::SUCCESS) continue;
            calls = true;
            // A call missing an id or a name is still issued, with "" in its place.
            calls_.issued(stringField(call, "id").value_or(""), stringField(call, "name").value_or(""), at);
        }
    }
    if (calls) {
        working_ = true;
    } else if (saysAnything(message.at_key("parts"))) {
        endTurn(at);
    }
}

void QwenChat::results(object record, TimePoint at) {
    object result;
    const bool described = record.at_key("toolCallResult").get_object().get(result) == simdjson::SUCCESS;
    if (described) {
        // A call can be answered twice, through toolCallResult.callId and through the
        // functionResponse parts below.
        if (auto id = stringField(result, "callId")) calls_.answered(*id);
    }
    const auto parts = record.at_key("message").at_key("parts");
    forEachResponse(parts, [&](std::string_view id) { calls_.answered(id); });
    // A refused or interrupted call ends the turn: the model is not asked again.
    if ((described && stringField(result, "status") == "cancelled") || onlyCancelledResponses(parts)) endTurn(at);
}

void QwenChat::endTurn(TimePoint at) {
    working_ = false;
    // Every running call stops with the turn, so session then reports turnEnded.
    calls_.stopAll();
    turnEndedAt_ = at;
}

std::optional<ParsedSession> QwenChat::session(const std::string& path) const {
    if (!last_) return std::nullopt;
    ParsedSession session;
    session.source = AgentSource::qwen;
    // Falls back to the file name without its extension: ".../chats/abc.jsonl" gives "abc".
    session.id = sessionId_.empty() ? std::filesystem::path(path).stem().string() : sessionId_;
    session.cwd = cwd_;
    session.branch = branch_;
    session.startedAt = *started_;
    session.lastActivity = *last_;
    session.turnEndedAt = turnEndedAt_;
    calls_.fill(session);
    // Ended only when no prompt or call is pending and no call is still running.
    session.turnEnded = !working_ && calls_.running().empty();
    session.subagents = std::count_if(calls_.running().begin(), calls_.running().end(),
                                      [](const auto& call) { return call.second.name == kSubagentTool; });
    return session;
}

std::optional<ParsedSession> parseQwenChat(const std::string& path) {
    QwenFollower follower;
    auto stamp = fileStamp(path);
    // A missing stamp or a failed update gives nullopt before anything is parsed into a session.
    if (!stamp || !follower.update(path, *stamp)) return std::nullopt;
    return follower.state().session(path);
}

}  // namespace zivav
