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

bool asksUser(const ParsedSession& parsed) {
    return parsed.asking || (parsed.pending && toolAsksUser(parsed.pending->name));
}

// The file's newer word wins: a record said before the turn ended (was
// interrupted, aborted or rolled back) speaks of a turn that is over.
bool saidBeforeTurnEnded(const LiveWord& word, const ParsedSession& parsed) {
    return word.said && parsed.turnEndedAt && *word.said < *parsed.turnEndedAt;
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
                    const SessionEvidence& evidence) {
    const double sinceActivity = age(parsed.lastActivity, now);
    if (evidence.toolGone) return sinceActivity > kIdle ? AgentState::idle : AgentState::waiting;
    std::optional<LiveStatus> live;
    if (evidence.live && !saidBeforeTurnEnded(*evidence.live, parsed)) live = evidence.live->status;  // may be none
    // A prompt on the user's screen reaches the transcript only once answered.
    if (live == LiveStatus::waiting) return AgentState::needsYou;
    AgentState base = baseState(parsed, now);
    // A running turn is working however long its call runs quietly; only a
    // call that asks the user needs them.
    if (live == LiveStatus::busy && !asksUser(parsed)) return AgentState::working;
    if (live == LiveStatus::idle || live == LiveStatus::shell) {
        // Not running a turn and asking nothing: an open turn or a pending
        // call (one the user interrupted) is neither work nor a question.
        base = sinceActivity > kIdle ? AgentState::idle : AgentState::waiting;
    }
    if (base == AgentState::working || base == AgentState::needsYou) return base;
    for (const auto& [id, launched] : parsed.background) {
        if (age(launched, now) < kBackgroundTask) return AgentState::working;
    }
    return subagents >= 1 ? AgentState::working : base;
}

bool claimsActivity(const ParsedSession& parsed, std::int64_t subagents, TimePoint now) {
    const AgentState state = classify(parsed, subagents, now);
    return state == AgentState::working || state == AgentState::needsYou;
}

AgentSnapshot makeAgent(const ParsedSession& parsed, std::int64_t subagents, TimePoint now,
                        const SessionEvidence& evidence) {
    AgentSnapshot agent;
    agent.id = agentKey(parsed.source, parsed.id);
    agent.source = parsed.source;
    agent.state = classify(parsed, subagents, now, evidence);
    agent.project = projectName(parsed.cwd);
    agent.folder = parsed.cwd.value_or("");
    agent.branch = parsed.branch;
    // A call left pending by a tool that has gone waits on nothing.
    if (parsed.pending && !parsed.pending->name.empty() && !evidence.toolGone) agent.currentTool = parsed.pending->name;
    agent.startedAt = parsed.startedAt;
    agent.lastActivity = parsed.lastActivity;
    for (TimePoint t : parsed.toolCallTimes) {
        if (age(t, now) < kRecentCalls) ++agent.recentToolCalls;
    }
    agent.totalToolCalls = static_cast<std::int64_t>(parsed.toolCallTimes.size()) + parsed.olderToolCalls;
    agent.lastToolCallAt = latestCall(parsed);
    agent.subagents = evidence.toolGone ? 0 : subagents;
    return agent;
}

}  // namespace zivav
