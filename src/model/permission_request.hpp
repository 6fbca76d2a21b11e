// A permission prompt of an agent tool that waits for the person, as the
// monitor, its terminal tools and the TVs that may answer it see it; and its
// JSON form, the same on the control socket and in a TV's snapshot.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "model/agent.hpp"
#include "model/time.hpp"

namespace zivav {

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

nlohmann::json permissionJSON(const PermissionRequest& request);
// Nullopt when `json` is not a request (an id and a digest at least).
std::optional<PermissionRequest> permissionRequestOf(const nlohmann::json& json);

// How the request ended, for a line about it ("" while open).
std::string_view endText(PermissionRequest::End end);

}  // namespace zivav
