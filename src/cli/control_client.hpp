// The terminal tools that reach a running server of the same user through its
// control socket, or read the pairing file when none runs:
// zivav-areri --tvs, --forget NAME-OR-ID and --approve.
#pragma once

#include <optional>
#include <string>

namespace zivav {

// Where a server of this user listens for them; nullopt without a private
// runtime folder, with the reason in `why`.
std::optional<std::string> controlSocketPath(std::string* why = nullptr);

// The same for a server about to listen there: "" when there is none, after
// logging why (the terminal tools cannot reach that server).
std::string serverControlPath();

// Exit statuses: 0 done, 1 failed (said on standard error).
int listTVs();
int forgetTV(const std::string& nameOrID);
int approveRequests();

}  // namespace zivav
