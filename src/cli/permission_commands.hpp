// The terminal tools for the agents' permission requests that wait in the
// running monitor: zivav-areri --requests, --allow ID and --deny ID [MESSAGE],
// how a request reads on a terminal, and the requests asked where pairing
// requests are (--approve, --serve's own terminal).
#pragma once

#include <functional>
#include <ostream>
#include <set>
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

// Permission requests asked on a terminal: each one printed once as it
// comes, its end said when it ended unanswered from here, and a typed
// "allow ID" or "deny ID [why]" answered. Main thread only.
class PermissionTerminal {
  public:
    using Answer = std::function<void(const PermissionRequest&, bool allow, const std::string& why)>;

    PermissionTerminal(std::ostream& out, Answer answer) : out_(out), answer_(std::move(answer)) {}

    // The monitor's requests, open and lately ended; true when it printed.
    bool changed(std::vector<PermissionRequest> requests, TimePoint now);
    // One typed line: true when it was an answer (given, or why not said).
    bool line(const std::string& text);

  private:
    std::ostream& out_;
    Answer answer_;
    std::vector<PermissionRequest> requests_;  // as last listed
    std::set<std::string> shown_;              // the ids printed as open
};

// Exit statuses: 0 done, 1 failed (said on standard error).
int listPermissionRequests();
int answerPermissionRequest(const std::string& idOrPrefix, bool allow, const std::string& message);

}  // namespace zivav
