// What a session file condenses to, whichever tool wrote it: the scanner turns
// a ParsedSession into an agent's state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/agent.hpp"
#include "model/time.hpp"

namespace zivav {

// A tool call issued and still without its result.
struct PendingTool {
    std::string name;
    TimePoint startedAt;
    std::optional<TimePoint> progressAt{};  // the last time the running call reported progress

    bool operator==(const PendingTool&) const = default;
};

struct ParsedSession {
    std::string id;
    AgentSource source = AgentSource::claude;
    std::optional<std::string> cwd;
    std::optional<std::string> branch;
    TimePoint startedAt;
    TimePoint lastActivity;
    std::optional<PendingTool> pending;
    bool turnEnded = false;
    // When the file last showed a turn end (finished, interrupted, aborted or
    // rolled back), where its records tell.
    std::optional<TimePoint> turnEndedAt;
    std::vector<TimePoint> toolCallTimes;         // file order, repeats allowed
    std::int64_t olderToolCalls = 0;              // counted in all, too old to be listed
    std::map<std::string, TimePoint> background;  // unfinished task id -> launch time
    std::vector<std::string> endedTasks;          // task (and subagent) ids the file shows finished, sorted
    // When the file last said that no subagent ran any more.
    std::optional<TimePoint> subagentsDoneAt;
    // The file shows a question or a permission request still unanswered.
    bool asking = false;
    // Subagents the session's own records show running (tools whose
    // subagents write no files of their own).
    std::int64_t subagents = 0;

    bool operator==(const ParsedSession&) const = default;
};

// Among calls still pending, the one issued last (the first seen wins a tie).
template <typename Map>
std::optional<PendingTool> latestPending(const Map& pending) {
    std::optional<PendingTool> latest;
    for (const auto& [id, tool] : pending) {
        if (!latest || latest->startedAt < tool.startedAt) latest = tool;
    }
    return latest;
}

}  // namespace zivav
