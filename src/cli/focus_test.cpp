/*
 * Tests for the focus command's pieces: agentsNamed picks agents by exact id before matching a
 * project name in any case, agentProcess returns a pid only when a record names a process that is
 * running, and focusCommand reports no match, several matches or an agent with no process here on
 * err with exit 1, writing nothing to out. Each test writes its records under its own TempHome,
 * which only AgentFolders made from that path see.
 */
#include "cli/focus.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "platform/process.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

// Sets only the id and the project; the process test sets the source itself from the id's prefix.
AgentSnapshot agent(std::string id, std::string project) {
    AgentSnapshot a;
    a.id = std::move(id);
    a.project = std::move(project);
    return a;
}

TEST(Focus, AnIdNamesOneAgentAndAProjectAnyCaseNamesAllItsAgents) {
    const std::vector<AgentSnapshot> agents = {agent("claude:1", "Shop"), agent("codex:2", "shop"),
                                               agent("claude:3", "Straße"), agent("claude:shop", "api")};
    // "STRASSE" finding "Straße" shows that case folding goes beyond ASCII, with ß matching SS.
    // "sho" finding nothing shows that a project must match whole, not as a prefix.
    const struct {
        std::string wanted;
        std::vector<std::string> ids;
    } cases[] = {
        {"claude:1", {"claude:1"}},
        {"SHOP", {"claude:1", "codex:2"}},
        {"STRASSE", {"claude:3"}},
        {"claude:shop", {"claude:shop"}},  // an id before a project
        {"Claude:1", {}},                  // ids are exact
        {"sho", {}},
    };
    // The ids are compared in order, so the result also keeps the order the agents have in the
    // input.
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        for (const auto& a : agentsNamed(agents, c.wanted)) ids.push_back(a.id);
        EXPECT_EQ(ids, c.ids) << c.wanted;
    }
}

// Where the agent's process is named: Claude Code's live record, the hook's
// record, Copilot CLI's lock file; none of another process or a gone one.
TEST(Focus, TheAgentsProcessIsTheOneItsRecordsName) {
    testing::TempHome home;
    const AgentFolders folders = AgentFolders::under(home.path(), home.path() + "/live");
    // The test's own pid and its start time make records that name a running process, which
    // agentProcess accepts.
    const std::string me = std::to_string(::getpid()), start = processStartTime(::getpid());
    home.write(".claude/sessions/" + me + ".json",
               R"({"pid":)" + me + R"(,"sessionId":"c-1","procStart":")" + start + R"("})");
    home.write("live/gemini-g-1.json", R"({"tool":"gemini","sessionId":"g-1","status":"busy","pid":)" + me +
                                           R"(,"procStart":")" + start + "\"}");
    home.write(".copilot/session-state/p-1/inuse." + me + ".lock", "");
    home.write(".copilot/session-state/p-2/inuse.999999999.lock", "");                        // gone
    home.write(".claude/sessions/1.json", R"({"pid":1,"sessionId":"c-2","procStart":"1"})");  // not ours
    // "copilot:../p-1" gets 0: an id that steps out of its folder does not reach p-1's lock file,
    // although that lock names this process.
    const std::pair<std::string, long long> cases[] = {
        {"claude:c-1", ::getpid()}, {"gemini:g-1", ::getpid()}, {"copilot:p-1", ::getpid()},
        {"copilot:p-2", 0},         {"claude:c-2", 0},          {"copilot:../p-1", 0},
    };
    for (const auto& [id, pid] : cases) {
        AgentSnapshot a = agent(id, "shop");
        // The prefix before ':' picks the source; the dereference relies on every prefix in the
        // cases being a known source.
        a.source = *agentSourceFromRaw(id.substr(0, id.find(':')));
        EXPECT_EQ(agentProcess(a, folders), pid) << id;
    }
}

TEST(Focus, TheCommandListsTheAgentsWhenNoneOrSeveralMatch) {
    testing::TempHome home;
    std::ostringstream out, err;
    // Nothing is recorded under the empty home, so nothing matches; the control byte in the name
    // is not echoed as it was typed.
    EXPECT_EQ(focusCommand("shop\x1b[2J", AgentFolders::under(home.path()), out, err), 1);
    EXPECT_EQ(out.str(), "");
    // What the user typed comes back harmless.
    EXPECT_EQ(err.str(),
              "zivav-areri: no agent is named \"shop\xEF\xBF\xBD[2J\" (no agent was active in the last 30 minutes)\n");

    // The two sessions' folders end in "shop" and "Shop", so both projects match "shop" and the
    // command lists them instead of choosing one.
    const TimePoint now = currentTime();
    testing::ClaudeLine first, second;
    first.cwd = "/nonexistent-zz/a/shop";
    first.session = "s-1";
    second.cwd = "/nonexistent-zz/b/Shop";
    second.session = "s-2";
    home.write(".claude/projects/-a-shop/s-1.jsonl", testing::claudeUserText(first, now, "fix the cart"));
    home.write(".claude/projects/-b-shop/s-2.jsonl", testing::claudeUserText(second, now, "fix the cart"));
    std::ostringstream several;
    EXPECT_EQ(focusCommand("shop", AgentFolders::under(home.path()), out, several), 1);
    EXPECT_NE(several.str().find("2 agents work on \"shop\"; name one by its id:\n"), std::string::npos);
    EXPECT_NE(several.str().find("  claude:s-1  shop  waiting\n"), std::string::npos) << several.str();
    EXPECT_NE(several.str().find("  claude:s-2  Shop  waiting\n"), std::string::npos) << several.str();

    // No process of it runs here: the one line says what was looked for.
    std::ostringstream gone;
    // The id names exactly one agent, but no process runs in its folder, which does not exist, so
    // nothing comes to the front and the message names the tool and the folder.
    EXPECT_EQ(focusCommand("claude:s-2", AgentFolders::under(home.path()), out, gone), 1);
    EXPECT_EQ(gone.str(),
              "Shop: no claude process of this user runs in /nonexistent-zz/b/Shop (a desktop app's "
              "session, or one on another computer, has no terminal here)\n");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace zivav
