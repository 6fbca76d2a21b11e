// The JSON form of an agent's permission request (agent.hpp), the same on the
// control socket and in the snapshot of a TV that may answer it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/agent.hpp"

namespace zivav {

nlohmann::json permissionJSON(const PermissionRequest& request);
// Nullopt when `json` is not a request (an id and a digest at least).
std::optional<PermissionRequest> permissionRequestOf(const nlohmann::json& json);
// The requests of a list; one that does not read is left out, not the list
// (nothing when `json` is no list).
std::vector<PermissionRequest> permissionRequestsOf(const nlohmann::json& json);

// How the request ended, for a line about it ("" while open).
std::string_view endText(PermissionRequest::End end);

// What is left of the request's wait at `now`, the same on every screen:
// "45 s before its terminal asks", "9 min 57 s before its terminal asks",
// "Its prompt is on screen too" (no wait: Claude Code), or how it ended
// ("Answered at the terminal").
std::string timeLeftText(const PermissionRequest& request, TimePoint now);

}  // namespace zivav
