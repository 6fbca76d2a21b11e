// The state rules: what a session's parse, its running subagents and the
// tool's own word on it (a live record) make of an agent at a given time.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "model/agent.hpp"
#include "scan/live_status.hpp"
#include "scan/parsed_session.hpp"

namespace zivav {

// Windows, in seconds of the scan's clock.
inline constexpr double kActivityAge = 1800;   // an agent is shown this long after its last activity
inline constexpr double kActiveSubagent = 60;  // a subagent's file written this recently runs
inline constexpr double kStillWorking = 120;   // an open turn this quiet no longer works

// What is known of a session beside its file.
struct SessionEvidence {
    // The tool's own word on the session (a live or hook record), where it has
    // one. It counts only while the file shows nothing newer: a turn that
    // ended after it was said ends what it said.
    std::optional<LiveWord> live;
    // No process of the tool holds the session any more: it neither works nor
    // asks, whatever its file was left saying.
    bool toolGone = false;
};

// `subagents` counts running subagents.
AgentState baseState(const ParsedSession& parsed, TimePoint now);
AgentState classify(const ParsedSession& parsed, std::int64_t subagents, TimePoint now,
                    const SessionEvidence& evidence = {});
AgentSnapshot makeAgent(const ParsedSession& parsed, std::int64_t subagents, TimePoint now,
                        const SessionEvidence& evidence = {});
// Whether the file alone shows the agent working or needing the user: only
// then is it worth asking whether its tool still runs.
bool claimsActivity(const ParsedSession& parsed, std::int64_t subagents, TimePoint now);

}  // namespace zivav
