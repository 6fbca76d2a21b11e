#include "scan/classify.hpp"

#include <algorithm>
#include <string>

#include "model/needs_you_rule.hpp"
#include "scan/project_name.hpp"

namespace zivav {
namespace {

constexpr double kRecentCalls = 60;
constexpr double kIdle = 900;
constexpr double kBackgroundTask = 10800;

double age(TimePoint t, TimePoint now) {
    return secondsBetween(t, now);
}

std::optional<TimePoint> latestCall(const ParsedSession& parsed) {
    if (parsed.toolCallTimes.empty()) return std::nullopt;
    return *std::max_element(parsed.toolCallTimes.begin(), parsed.toolCallTimes.end());
}

}  // namespace

AgentState baseState(const ParsedSession& parsed, TimePoint now) {
    if (parsed.asking) return AgentState::needsYou;
    const double sinceActivity = age(parsed.lastActivity, now);
    if (!parsed.pending) {
        if (sinceActivity > kIdle) return AgentState::idle;
        if (parsed.turnEnded) return AgentState::waiting;
        return sinceActivity < kStillWorking ? AgentState::working : AgentState::waiting;
    }
    const PendingTool& call = *parsed.pending;
    if (toolAsksUser(call.name)) return AgentState::needsYou;
    // A long build that still prints is running, not waiting for a permission;
    // nor is an agent that made a call since.
    const bool reporting = call.progressAt && age(*call.progressAt, now) < kStillWorking;
    const TimePoint since = std::max(call.startedAt, latestCall(parsed).value_or(call.startedAt));
    return callIsStuck(age(since, now)) && !reporting ? AgentState::needsYou : AgentState::working;
}

AgentState classify(const ParsedSession& parsed, std::int64_t subagents, TimePoint now,
                    std::optional<LiveStatus> live) {
    // A prompt on the user's screen reaches the transcript only once answered.
    if (live == LiveStatus::waiting) return AgentState::needsYou;
    AgentState base = baseState(parsed, now);
    if (live == LiveStatus::busy && base != AgentState::needsYou) return AgentState::working;
    if (live == LiveStatus::idle || live == LiveStatus::shell) {
        // Not running a turn and asking nothing: an open turn or a pending
        // call (one the user interrupted) is neither work nor a question.
        base = age(parsed.lastActivity, now) > kIdle ? AgentState::idle : AgentState::waiting;
    }
    if (base == AgentState::working || base == AgentState::needsYou) return base;
    for (const auto& [id, launched] : parsed.background) {
        if (age(launched, now) < kBackgroundTask) return AgentState::working;
    }
    return subagents >= 1 ? AgentState::working : base;
}

AgentSnapshot makeAgent(const ParsedSession& parsed, std::int64_t subagents, TimePoint now,
                        std::optional<LiveStatus> live) {
    AgentSnapshot agent;
    agent.id = agentKey(parsed.source, parsed.id);
    agent.source = parsed.source;
    agent.state = classify(parsed, subagents, now, live);
    agent.project = projectName(parsed.cwd);
    agent.branch = parsed.branch;
    if (parsed.pending && !parsed.pending->name.empty()) agent.currentTool = parsed.pending->name;
    agent.startedAt = parsed.startedAt;
    agent.lastActivity = parsed.lastActivity;
    for (TimePoint t : parsed.toolCallTimes) {
        if (age(t, now) < kRecentCalls) ++agent.recentToolCalls;
    }
    agent.totalToolCalls = static_cast<std::int64_t>(parsed.toolCallTimes.size()) + parsed.olderToolCalls;
    agent.lastToolCallAt = latestCall(parsed);
    agent.subagents = subagents;
    return agent;
}

}  // namespace zivav
