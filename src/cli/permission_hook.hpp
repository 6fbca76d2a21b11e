// The hooks that hand an agent tool's permission prompt to the running monitor
// and print the person's answer in the tool's own words:
//   zivav-areri hook claude PermissionRequest
//   zivav-areri hook codex PermissionRequest [--wait SECONDS]
//   zivav-areri hook copilot permissionRequest [--wait SECONDS]
// With no monitor answering within a second they print nothing, and the
// tool's prompt comes as without them. Claude Code keeps its prompt on screen
// meanwhile, so its hook waits as long as the tool lets it; Codex and Copilot
// CLI show none while their hook runs, so theirs gives up after its wait.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/permission_desk.hpp"

namespace zivav {

inline constexpr std::chrono::seconds kDefaultAnswerWait{45};

// Whether `event` of `tool` is a permission prompt its hook can answer.
bool asksPermission(std::string_view tool, std::string_view event);

// The request in the tool's payload; nullopt when it holds none we can show.
std::optional<PermissionAsk> permissionAskFromPayload(std::string_view tool, const nlohmann::json& payload);

// What the tool reads on standard output for the decision.
std::string decisionOutput(std::string_view tool, const PermissionDecision& decision);

struct AskOptions {
    // How long to wait for the answer (none: until the tool ends the hook).
    std::optional<std::chrono::steady_clock::duration> wait;
    std::chrono::steady_clock::duration reachLimit = std::chrono::seconds(1);
    long long toolProcess = 0;  // the hook ends when it ends (0: not watched)
    // Called once the monitor took the request: the person is asked now.
    std::function<void()> onAsked;
};

// Asks the running monitor and writes the tool's decision to `out`, or
// nothing when it gives none. Never fails the tool: returns nothing.
void askMonitor(std::string_view tool, PermissionAsk ask, const AskOptions& options, std::ostream& out);

}  // namespace zivav
