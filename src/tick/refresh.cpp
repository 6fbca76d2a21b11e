/*
 * Counts the agents of a snapshot by state and formats them as one summary line. take() publishes,
 * tells the observer, then logs the summary when it changed.
 */
#include "tick/refresh.hpp"

namespace zivav {

StateCounts countByState(const TavroSnapshot& snapshot) {
    StateCounts counts;
    for (const auto& agent : snapshot.agents) ++counts[agent.state];
    return counts;
}

std::string summaryLine(const StateCounts& counts) {
    std::string line;
    for (AgentState state : {AgentState::working, AgentState::needsYou, AgentState::waiting, AgentState::idle}) {
        if (!line.empty()) line += ' ';
        auto found = counts.find(state);
        // A state without an entry prints as 0: {idle: 3} gives "working=0 needsYou=0 waiting=0
        // idle=3".
        line += std::string(rawValue(state)) + "=" + std::to_string(found == counts.end() ? 0 : found->second);
    }
    return line;
}

StateCounts RefreshTick::take(TavroSnapshot snapshot, TimePoint now, bool onlyNews) {
    // Only the agents are compared, so a snapshot that differs just in generatedAt is skipped for
    // an event.
    published_ = !onlyNews || snapshot.agents != lastPublished_;
    if (published_) {
        publish_(snapshot);
        lastPublished_ = snapshot.agents;
    }
    // The observer runs whether or not this snapshot was published.
    if (observer_) observer_(snapshot, now);
    StateCounts counts = countByState(snapshot);
    std::string summary = summaryLine(counts);
    // lastSummary_ starts empty and a summary never is, so the first call always logs.
    if (summary != lastSummary_) {
        log_(summary);
        lastSummary_ = std::move(summary);
    }
    return counts;
}

}  // namespace zivav
