// The records that describe the agents at one moment, and their JSON form,
// which is the payload of every snapshot streamed to a TV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/time.hpp"

namespace zivav {

// The first two are what every TV understands; a TV names the others it can show.
// DO NOT REORDER: a source's position is its bit in a SourceSet and its place
// in the table of raw values; add new sources at the end.
enum class AgentSource { claude, codex, gemini, copilot, opencode, pi, qwen, kilo };
inline constexpr std::size_t kSourceCount = 8;
inline constexpr AgentSource kAllSources[] = {AgentSource::claude,  AgentSource::codex,    AgentSource::gemini,
                                              AgentSource::copilot, AgentSource::opencode, AgentSource::pi,
                                              AgentSource::qwen,    AgentSource::kilo};
// DO NOT REORDER: the order of the table of raw values.
enum class AgentState { working, needsYou, waiting, idle };

// Needs-you first, then working, waiting, idle (0 to 3): the order of a
// board, of its header's counts, and of what a snapshot too large keeps.
int stateRank(AgentState state);

// A set of sources, one bit each.
using SourceSet = unsigned;
constexpr SourceSet sourceBit(AgentSource source) {
    return 1U << static_cast<unsigned>(source);
}
inline constexpr SourceSet kFirstSources = sourceBit(AgentSource::claude) | sourceBit(AgentSource::codex);

std::string_view rawValue(AgentSource source);
std::string_view rawValue(AgentState state);
// Exact, case-sensitive; a string that is no raw value yields nothing.
std::optional<AgentSource> agentSourceFromRaw(std::string_view raw);
std::optional<AgentState> agentStateFromRaw(std::string_view raw);

// An agent's id: "<source>:<the tool's session id>", as the record, the live
// records of the hook and the TVs name it.
std::string agentKey(AgentSource source, std::string_view sessionId);

// The most bytes of an agent's project, branch or tool: whatever a file or a
// folder name holds, a record stays small (a screen shows far less).
inline constexpr std::size_t kMaxAgentTextBytes = 256;

struct AgentSnapshot {
    std::string id;
    AgentSource source = AgentSource::claude;
    AgentState state = AgentState::idle;
    std::string project;
    std::optional<std::string> branch;
    std::optional<std::string> currentTool;
    TimePoint startedAt;
    TimePoint lastActivity;
    std::int64_t recentToolCalls = 0;
    std::int64_t totalToolCalls = 0;
    std::optional<TimePoint> lastToolCallAt;
    std::int64_t subagents = 0;
    // The folder the session works in, where its file tells ("" elsewhere):
    // this computer's own business (going to the agent), never encoded.
    std::string folder;

    bool operator==(const AgentSnapshot&) const = default;
};

// The agent with its project, branch and tool cut to kMaxAgentTextBytes and
// without bidirectional controls.
void tidyTexts(AgentSnapshot& agent);

// A permission prompt of an agent tool that its hook handed to the monitor,
// waiting for the person: what the desk, the terminal tools and the TVs that
// may answer show.
struct PermissionRequest {
    enum class End { open, answered, atTerminal, timeUp };
    std::string id;      // random, short enough to type
    std::string digest;  // hex SHA-256 of what is asked: an answer names it
    AgentSource source = AgentSource::claude;
    std::string session;
    std::string folder;
    std::string project;
    std::optional<std::string> branch;
    std::string agentID;  // the agent record's id
    std::string toolName;
    std::string command;
    std::string description;
    TimePoint askedAt;
    std::optional<TimePoint> deadline;  // when the terminal takes over
    End end = End::open;
    bool operator==(const PermissionRequest&) const = default;
};

// The most bytes of a command or description carried: a prompt shows far less,
// and a snapshot must still fit its frame.
inline constexpr std::size_t kMaxPermissionTextBytes = 16 * 1024;

struct TavroSnapshot {
    TimePoint generatedAt;
    std::vector<AgentSnapshot> agents;
    // Agents that did not fit in the encoded snapshot ("leftOut", written only
    // when some were): a TV can say that there are more.
    std::int64_t leftOut = 0;
    // The open permission requests, only for a TV that may answer them
    // ("requests", written only when some wait).
    std::vector<PermissionRequest> requests{};

    bool operator==(const TavroSnapshot&) const = default;
};

// The sources a list names (names of no source are skipped); the first two
// when there is no list or it names none.
SourceSet sourcesNamed(const std::optional<std::vector<std::string>>& names);
// Every source this program knows, as a TV names them.
std::vector<std::string> allSourceNames();
// The snapshot with only the agents of `sources`.
TavroSnapshot onlySources(const TavroSnapshot& snapshot, SourceSet sources);

// Compact JSON; absent optionals are left out. Dates are seconds since 1970.
// At most `maxBytes` bytes: when all agents do not fit, those that do are
// kept (needing the user first, then working, waiting, idle; each group in
// the snapshot's order) and "leftOut" counts the others.
std::string encodeSnapshot(const TavroSnapshot& snapshot, std::size_t maxBytes = SIZE_MAX);
// Strict: a missing key, a wrong type or an unknown raw value rejects the whole
// document. Missing or null optionals are absent; unknown keys are ignored.
std::optional<TavroSnapshot> decodeSnapshot(std::string_view json);

}  // namespace zivav

template <>
struct std::hash<zivav::AgentSnapshot> {
    std::size_t operator()(const zivav::AgentSnapshot& agent) const noexcept;
};
