// Going to an agent: `zivav-areri focus PROJECT-OR-ID` finds the agent's
// process, the tmux pane it runs in and its terminal's window, and brings
// them to the front. The tray's rows and notifications run the same command.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "model/agent.hpp"
#include "scan/agent_folders.hpp"

namespace zivav {

// The agents `wanted` names: the one whose id it is, else those whose
// project it names in any case.
std::vector<AgentSnapshot> agentsNamed(const std::vector<AgentSnapshot>& agents, std::string_view wanted);

// The agent's process: the one its tool's live record, the hook's record or
// Copilot CLI's lock file names, else its tool's process working in the
// session's folder; 0 when none runs here.
long long agentProcess(const AgentSnapshot& agent, const AgentFolders& folders);

struct FocusOutcome {
    bool reached = false;  // its pane or its window came to the front
    std::string line;      // what was done, or found and why it stopped
};

// Brings the agent's tmux pane and terminal window to the front, as far as
// this desktop lets it.
FocusOutcome goToAgent(const AgentSnapshot& agent, const AgentFolders& folders);

// The command: 0 when the agent's terminal came to the front; 1 when no agent
// or several match (they are listed) or its terminal cannot be reached.
int focusCommand(std::string_view wanted, const AgentFolders& folders, std::ostream& out, std::ostream& err);

}  // namespace zivav
