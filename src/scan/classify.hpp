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

// `subagents` counts running subagents; `live` is the tool's own word on the
// session, where it has one.
AgentState baseState(const ParsedSession& parsed, TimePoint now);
AgentState classify(const ParsedSession& parsed, std::int64_t subagents, TimePoint now,
                    std::optional<LiveStatus> live = std::nullopt);
AgentSnapshot makeAgent(const ParsedSession& parsed, std::int64_t subagents, TimePoint now,
                        std::optional<LiveStatus> live = std::nullopt);

}  // namespace zivav
