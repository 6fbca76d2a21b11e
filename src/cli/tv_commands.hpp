// The terminal tools that reach a running server of the same user through its
// control socket, or read the pairing file when none runs:
// zivav-areri --tvs, --forget NAME-OR-ID, --tv-answers NAME-OR-ID on|off and --approve.
#pragma once

#include <string>

namespace zivav {

// Exit statuses: 0 done, 1 failed (said on standard error).
int listTVs();
int forgetTV(const std::string& nameOrID);
int approveRequests();
// Lets the TV answer the agents' permission requests, or not.
int setTVAnswers(const std::string& nameOrID, bool on);

}  // namespace zivav
