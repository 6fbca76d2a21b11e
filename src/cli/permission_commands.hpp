// The terminal tools for the agents' permission requests that wait in the
// running monitor: zivav-areri --requests, --allow ID and --deny ID [MESSAGE],
// and how a request reads on a terminal (--approve shows them too).
#pragma once

#include <string>
#include <vector>

#include "model/permission_request.hpp"

namespace zivav {

// One line: the id first, then the agent, the time left and the command.
std::string permissionLine(const PermissionRequest& request, TimePoint now);
// All the person should see before answering, over a few lines.
std::string permissionDetails(const PermissionRequest& request, TimePoint now);

// The open request that `idOrPrefix` names (its id, or the start of one id);
// nullptr with the reason in `error`.
const PermissionRequest* findPermission(const std::vector<PermissionRequest>& requests, const std::string& idOrPrefix,
                                        std::string& error);

// Exit statuses: 0 done, 1 failed (said on standard error).
int listPermissionRequests();
int answerPermissionRequest(const std::string& idOrPrefix, bool allow, const std::string& message);

}  // namespace zivav
