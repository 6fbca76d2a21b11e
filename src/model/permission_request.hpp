// The JSON form of an agent's permission request (agent.hpp), the same on the
// control socket and in the snapshot of a TV that may answer it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "model/agent.hpp"

namespace zivav {

nlohmann::json permissionJSON(const PermissionRequest& request);
// Nullopt when `json` is not a request (an id and a digest at least).
std::optional<PermissionRequest> permissionRequestOf(const nlohmann::json& json);

// How the request ended, for a line about it ("" while open).
std::string_view endText(PermissionRequest::End end);

}  // namespace zivav
