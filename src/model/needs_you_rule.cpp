#include "model/needs_you_rule.hpp"

#include <array>

namespace zivav {

std::optional<NeedsYouWhy> toolAsksUser(std::string_view tool) {
    // Claude Code's, Codex's and OpenCode's question tools, and an MCP
    // server's session that waits for the user to start it.
    constexpr std::array<std::string_view, 3> kQuestions = {"AskUserQuestion", "request_user_input", "question"};
    for (std::string_view q : kQuestions) {
        if (tool == q) return NeedsYouWhy::question;
    }
    if (tool.ends_with("start_session")) return NeedsYouWhy::question;
    if (tool == "ExitPlanMode") return NeedsYouWhy::plan;
    return std::nullopt;
}

std::string_view needsYouWords(NeedsYouWhy why) {
    switch (why) {
        case NeedsYouWhy::question:
            return "asks a question";
        case NeedsYouWhy::plan:
            return "wants a plan approved";
        case NeedsYouWhy::stuckCall:
            return "";
        case NeedsYouWhy::permission:
            break;
    }
    // Anything else that needs the user now is a prompt on the agent's screen.
    return "asks for permission";
}

double toolWaited(const AgentSnapshot& agent, TimePoint now) {
    return secondsBetween(agent.lastToolCallAt.value_or(agent.lastActivity), now);
}

NeedsYouWhy needsYouWhy(const AgentSnapshot& agent, TimePoint now) {
    const std::string_view tool = agent.currentTool ? std::string_view(*agent.currentTool) : std::string_view();
    if (auto asks = toolAsksUser(tool)) return *asks;
    if (!tool.empty() && callIsStuck(toolWaited(agent, now))) return NeedsYouWhy::stuckCall;
    return NeedsYouWhy::permission;
}

}  // namespace zivav
