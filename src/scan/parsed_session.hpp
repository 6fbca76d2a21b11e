// What a session file condenses to, whichever tool wrote it: the scanner turns
// a ParsedSession into an agent's state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// The tool calls a session's file shows, kept bounded however long it
// grows: past twice kMaxCallTimes times the older half is only counted, and
// past kMaxOpen calls never answered the oldest are dropped.
class CallTally {
  public:
    void issued(std::string_view id, std::string_view name, TimePoint at) {
        times_.push_back(at);
        if (times_.size() > 2 * kMaxCallTimes) {
            older_ += static_cast<std::int64_t>(kMaxCallTimes);
            times_.erase(times_.begin(), times_.begin() + kMaxCallTimes);
        }
        if (id.empty()) return;
        running_.insert_or_assign(std::string(id), PendingTool{std::string(name), at});
        while (running_.size() > kMaxOpen) running_.erase(running_.begin());
    }
    void answered(std::string_view id) { running_.erase(std::string(id)); }
    // The turn ended: whatever ran was stopped or left behind.
    void stopAll() { running_.clear(); }
    std::map<std::string, PendingTool>& running() { return running_; }
    const std::map<std::string, PendingTool>& running() const { return running_; }
    // The calls' times and count, and the call in flight.
    void fill(ParsedSession& session) const {
        session.toolCallTimes = times_;
        session.olderToolCalls = older_;
        session.pending = latestPending(running_);
    }

  private:
    static constexpr std::size_t kMaxOpen = 1000;
    static constexpr std::size_t kMaxCallTimes = 10000;

    std::vector<TimePoint> times_;
    std::int64_t older_ = 0;
    std::map<std::string, PendingTool> running_;
};

}  // namespace zivav
