// The one needs-you rule: which tools ask the user, and when a call is stuck.
#include "model/needs_you_rule.hpp"

#include <gtest/gtest.h>

namespace zivav {
namespace {

// A fixed instant, so every age below is an exact offset from it and the 300-second boundary rows
// never depend on the wall clock.
const TimePoint kNow = fromUnixSeconds(1785000000.0);

TEST(NeedsYouRule, WhyAnAgentWaits) {
    // Builds a needsYou record whose current tool is `tool`, whose latest call was `calledAgo`
    // seconds before kNow (none recorded when nullopt), and whose last activity was `activeAgo`
    // seconds before.
    auto agent = [](std::optional<std::string> tool, std::optional<double> calledAgo, double activeAgo = 0) {
        AgentSnapshot a;
        a.state = AgentState::needsYou;
        a.currentTool = std::move(tool);
        if (calledAgo) a.lastToolCallAt = kNow - Seconds(*calledAgo);
        a.lastActivity = kNow - Seconds(activeAgo);
        return a;
    };
    // The 300 s and 301 s rows pin the strict comparison in callIsStuck; the row with no recorded
    // call is measured from lastActivity instead, and 400 > 300 makes it stuck.
    const struct {
        const char* name;
        AgentSnapshot agent;
        NeedsYouWhy why;
    } cases[] = {
        {"Claude Code's question", agent("AskUserQuestion", 1), NeedsYouWhy::question},
        {"Codex's question", agent("request_user_input", 1), NeedsYouWhy::question},
        {"OpenCode's question", agent("question", 1), NeedsYouWhy::question},
        // Once the scanner's alone; its words were "asks for permission".
        {"an MCP server's start_session", agent("mcp__x__start_session", 1), NeedsYouWhy::question},
        {"a plan", agent("ExitPlanMode", 1), NeedsYouWhy::plan},
        {"a call 301 s after the latest", agent("Bash", 301), NeedsYouWhy::stuckCall},
        {"a call exactly 300 s after the latest", agent("Bash", 300), NeedsYouWhy::permission},
        {"a recent call: a prompt on screen", agent("Bash", 20), NeedsYouWhy::permission},
        {"no call recorded: since the last activity", agent("Bash", std::nullopt, 400), NeedsYouWhy::stuckCall},
        {"no tool", agent(std::nullopt, 900), NeedsYouWhy::permission},
    };
    // Each row names itself in the failure message, so one failing row does not hide which case it
    // was.
    for (const auto& c : cases) EXPECT_EQ(needsYouWhy(c.agent, kNow), c.why) << c.name;
    EXPECT_FALSE(toolAsksUser("Bash"));
    // A name must match exactly or end with start_session, so an extra letter after it asks
    // nothing.
    EXPECT_FALSE(toolAsksUser("start_sessions"));
}

}  // namespace
}  // namespace zivav
