/*
 * Folds a Copilot CLI events log into session state one record at a time, then turns that state
 * into a ParsedSession. feed updates the id, folder, branch, turn flags, open permission requests,
 * running calls and running subagents according to each record's type. session merges in
 * workspace.yaml, whose folder and branch override the log's, and takes its id from the log, then
 * the workspace, then the log's folder name. parseCopilotEvents runs a fresh CopilotFollower over
 * the file and reads the workspace file beside it; workspaceValue is a line scanner for top-level
 * scalars, not a YAML parser.
 */
#include "scan/copilot_events.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/files.hpp"

namespace zivav {
namespace {

using simdjson::dom::array;
using simdjson::dom::object;

// Byte cap handed to readSmallRegularFile for workspace.yaml.
constexpr std::size_t kMaxWorkspaceBytes = 64 * 1024;

// A missing value becomes an empty string.
std::string text(std::optional<std::string_view> value) {
    return value ? std::string(*value) : std::string();
}

// Erases from begin() until the size fits; for a std::set that is the id smallest in sort order.
template <typename Container>
void bound(Container& open, std::size_t limit) {
    while (open.size() > limit) open.erase(open.begin());
}

}  // namespace

// A record missing a type, a parsable timestamp or an object `data` is ignored entirely and does
// not even move last_.
void CopilotEvents::feed(object record) {
    auto type = stringField(record, "type");
    auto at = parseTimestamp(record.at_key("timestamp"));
    if (!type || !at) return;
    object data;
    if (record.at_key("data").get_object().get(data) != simdjson::SUCCESS) return;
    // Keeps the maximum, so an out-of-order timestamp never moves last activity back.
    last_ = last_ ? std::max(*last_, *at) : *at;
    // A subagent's events (marked with agentId) move its own turns, not the session's.
    const bool ofSubagent = stringField(record, "agentId").has_value();
    if (*type == "session.start") {
        sessionId_ = text(stringField(data, "sessionId"));
        started_ = parseTimestamp(data.at_key("startTime"));
        // Without a startTime, the session starts at the record's own time.
        if (!started_) started_ = at;
        if (auto context = objectField(data, "context")) {
            if (auto cwd = stringField(*context, "cwd")) cwd_ = std::string(*cwd);
            if (auto branch = stringField(*context, "branch")) branch_ = std::string(*branch);
        }
        // A later session.start reopens a session that a shutdown had ended.
        ended_ = false;
    } else if (*type == "session.shutdown") {
        ended_ = true;
        turnEndedAt_ = at;
        working_ = false;
        permissions_.clear();
        calls_.stopAll();
        subagents_.clear();
    } else if (*type == "permission.requested") {
        // A request already resolved by a hook never counts as asking.
        if (auto id = stringField(data, "requestId"); id && !isTrue(data, "resolvedByHook")) {
            permissions_.emplace(*id);
            bound(permissions_, kMaxOpen);
        }
    } else if (*type == "permission.completed") {
        // Completing an id that is not open changes nothing.
        if (auto id = stringField(data, "requestId")) permissions_.erase(std::string(*id));
    } else if (*type == "tool.execution_start") {
        // A subagent's calls count, but its own turns wait on them.
        calls_.issued(ofSubagent ? "" : stringField(data, "toolCallId").value_or(""),
                      stringField(data, "toolName").value_or(""), *at);
    } else if (*type == "tool.execution_complete") {
        if (auto id = stringField(data, "toolCallId")) calls_.answered(*id);
    } else if (*type == "subagent.started") {
        if (auto id = stringField(data, "toolCallId")) {
            subagents_.emplace(*id);
            bound(subagents_, kMaxOpen);
        }
    } else if (*type == "subagent.completed" || *type == "subagent.failed") {
        if (auto id = stringField(data, "toolCallId")) subagents_.erase(std::string(*id));
    } else if (ofSubagent) {
        return;
    } else if (*type == "user.message" || *type == "assistant.turn_start") {
        working_ = true;
        // Only a turn start clears askedTools_; a user message leaves it as it was.
        if (*type == "assistant.turn_start") askedTools_ = false;
    } else if (*type == "assistant.message") {
        array requests;
        // One non-empty toolRequests array is enough, and the flag holds until the next turn
        // start.
        if (data.at_key("toolRequests").get_array().get(requests) == simdjson::SUCCESS && requests.size() > 0) {
            askedTools_ = true;
        }
    } else if (*type == "assistant.turn_end") {
        // E.g. turn_start, then a message with one tool request, then turn_end leaves working_
        // true and turnEndedAt_ unchanged; without that message it becomes false and turnEndedAt_
        // takes this time.
        working_ = askedTools_;
        if (!working_) turnEndedAt_ = at;
    } else if (*type == "abort" || *type == "session.task_complete") {
        working_ = false;
        calls_.stopAll();
        turnEndedAt_ = at;
    }
}

std::optional<ParsedSession> CopilotEvents::session(const std::string& path,
                                                    const std::optional<std::string>& workspace) const {
    if (!last_) return std::nullopt;
    ParsedSession session;
    session.source = AgentSource::copilot;
    session.id = sessionId_;
    // An empty id from the log falls back to the workspace's id, then to the name of the folder
    // holding the log.
    if (session.id.empty() && workspace) session.id = workspaceValue(*workspace, "id").value_or("");
    if (session.id.empty()) session.id = std::filesystem::path(path).parent_path().filename().string();
    session.cwd = cwd_;
    session.branch = branch_;
    if (workspace) {
        // The workspace file learns the branch and folder later than the log's first line.
        if (auto cwd = workspaceValue(*workspace, "cwd")) session.cwd = cwd;
        if (auto branch = workspaceValue(*workspace, "branch")) session.branch = branch;
    }
    // The min keeps the start from falling after the last activity.
    session.startedAt = started_ ? std::min(*started_, *last_) : *last_;
    session.lastActivity = *last_;
    calls_.fill(session);
    session.turnEndedAt = turnEndedAt_;
    // After a shutdown the turn reads as ended with nothing pending, and asking and subagents keep
    // their defaults.
    if (ended_) {
        session.turnEnded = true;
        session.pending.reset();
        return session;
    }
    // The turn ends only when no prompt's work is under way and no call is running.
    session.turnEnded = !working_ && calls_.running().empty();
    session.asking = !permissions_.empty();
    session.subagents = static_cast<std::int64_t>(subagents_.size());
    return session;
}

// A key matches only at the very start of a line followed directly by ':', so "cwd: /srv/shop"
// yields "/srv/shop" while "cwdx: a" and an indented "  cwd: a" are skipped. The first matching
// line decides, even when its value is empty, "null" or "~", which give nullopt.
std::optional<std::string> workspaceValue(const std::string& yaml, std::string_view key) {
    std::size_t at = 0;
    while (at < yaml.size()) {
        std::size_t end = yaml.find('\n', at);
        if (end == std::string::npos) end = yaml.size();
        std::string_view line(yaml.data() + at, end - at);
        // On the last line without a newline this passes the end, which ends the loop.
        at = end + 1;
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
        std::string_view value = line.substr(key.size() + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\r' || value.back() == '\t'))
            value.remove_suffix(1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);  // escapes are rare in paths and branch names: kept as written
        }
        if (value.empty() || value == "null" || value == "~") return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

// workspace.yaml is looked for in the same folder as the events file.
std::optional<std::string> copilotWorkspace(const std::string& eventsFile) {
    return readSmallRegularFile((std::filesystem::path(eventsFile).parent_path() / "workspace.yaml").string(),
                                kMaxWorkspaceBytes);
}

// Nullopt when the file's stamp cannot be taken or the follower's update returns false.
std::optional<ParsedSession> parseCopilotEvents(const std::string& path) {
    CopilotFollower follower;
    auto stamp = fileStamp(path);
    if (!stamp || !follower.update(path, *stamp)) return std::nullopt;
    return follower.state().session(path, copilotWorkspace(path));
}

}  // namespace zivav
