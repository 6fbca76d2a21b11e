// Needs-you episodes as the notifications and the command see them, and the
// command itself: its environment, its limits and its failures.
#include "server/needs_you.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "server/needs_you_command.hpp"
#include "server/notification_plan.hpp"
#include "support/log_recorder.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;

const TimePoint kStart = fromUnixSeconds(1765540800);

AgentSnapshot agent(const std::string& id, AgentState state, const std::string& tool = "AskUserQuestion",
                    double calledSecondsAgo = 10) {
    AgentSnapshot a;
    a.id = id;
    a.project = "p-" + id;
    a.state = state;
    if (!tool.empty()) a.currentTool = tool;
    a.lastActivity = kStart;
    a.lastToolCallAt = fromUnixSeconds(1765540800 - calledSecondsAgo);
    return a;
}

NeedsYouAgent told(const std::string& id, const std::string& project) {
    return {id, project, "claude", "", "", "asks a question"};
}

TavroSnapshot snapshot(std::vector<AgentSnapshot> agents) {
    return {kStart, std::move(agents)};
}

std::vector<std::string> ids(const std::vector<NeedsYouAgent>& agents) {
    std::vector<std::string> out;
    for (const auto& a : agents) out.push_back(a.id);
    return out;
}

TEST(NeedsYou, WhatAnAgentWaitsOnInWords) {
    const struct {
        std::string tool;
        double waited;
        const char* reason;
    } cases[] = {
        {"AskUserQuestion", 10, "asks a question"},
        {"request_user_input", 400, "asks a question"},
        {"ExitPlanMode", 10, "wants a plan approved"},
        {"Bash", 360, "Bash has waited 5 minutes"},
        {"Bash", 20, "asks for permission"},  // only the live status makes it need you this soon
        {"mcp__x__start_session", 1, "asks a question"},
        {"question", 1, "asks a question"},
        {"", 0, "asks for permission"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(needsYouReason(agent("a", AgentState::needsYou, c.tool, c.waited), kStart), c.reason) << c.tool;
    }
    EXPECT_EQ(burstSummary({told("a", "shop"), told("b", "api"), told("c", "docs")}),
              "3 agents need you: shop, api, docs");
    EXPECT_EQ(burstSummary({told("a", "shop"), told("b", "shop")}), "2 agents need you: shop");
    EXPECT_EQ(burstSummary({told("a", "shop"), told("b", "api"), told("c", "docs"), told("d", std::string(100, 'w'))}),
              "4 agents need you: shop, api, docs, …");
    EXPECT_EQ(burstSummary({told("a", std::string(100, 'w'))}), "1 agent needs you: " + std::string(61, 'w') + "…");
}

TEST(NeedsYou, OneEpisodePerStayAndABurstIsOne) {
    NeedsYouEpisodes episodes;
    auto at = [](double s) { return fromUnixSeconds(1765540800 + s); };
    // Already needing you at the first look: a burst, however few.
    NeedsYouChange c =
        episodes.update(snapshot({agent("a", AgentState::needsYou), agent("b", AgentState::working)}), at(0));
    EXPECT_TRUE(c.burst);
    EXPECT_EQ(ids(c.started), std::vector<std::string>{"a"});
    // Nothing changed: nothing to tell.
    EXPECT_TRUE(episodes.update(snapshot({agent("a", AgentState::needsYou)}), at(1)).empty());
    // b starts needing you: its own episode.
    c = episodes.update(snapshot({agent("a", AgentState::needsYou), agent("b", AgentState::needsYou)}), at(2));
    EXPECT_FALSE(c.burst);
    EXPECT_EQ(ids(c.started), std::vector<std::string>{"b"});
    // What a waits on changes: the same episode, told again.
    c = episodes.update(snapshot({agent("a", AgentState::needsYou, "ExitPlanMode"), agent("b", AgentState::needsYou)}),
                        at(3));
    EXPECT_EQ(ids(c.updated), std::vector<std::string>{"a"});
    EXPECT_TRUE(c.started.empty());
    // b leaves, and comes back within 10 s: the same episode; a leaves for longer: a new one.
    c = episodes.update(snapshot({agent("a", AgentState::working), agent("b", AgentState::working)}), at(4));
    EXPECT_EQ(c.ended, (std::vector<std::string>{"a", "b"}));
    c = episodes.update(snapshot({agent("a", AgentState::working), agent("b", AgentState::needsYou)}), at(12));
    EXPECT_EQ(ids(c.updated), std::vector<std::string>{"b"});
    EXPECT_TRUE(c.started.empty());
    episodes.update(snapshot({agent("a", AgentState::working), agent("b", AgentState::needsYou)}), at(20));
    c = episodes.update(snapshot({agent("a", AgentState::needsYou), agent("b", AgentState::needsYou)}), at(21));
    EXPECT_EQ(ids(c.started), std::vector<std::string>{"a"});
    // More than three at once: one summary.
    c = episodes.update(snapshot({agent("a", AgentState::needsYou), agent("b", AgentState::needsYou),
                                  agent("c", AgentState::needsYou), agent("d", AgentState::needsYou),
                                  agent("e", AgentState::needsYou), agent("f", AgentState::needsYou)}),
                        at(22));
    EXPECT_TRUE(c.burst);
    EXPECT_EQ(c.started.size(), 4u);
}

// Six agents that start needing you within a few milliseconds are one burst,
// however the scans fall between them; so is what a start finds waiting.
TEST(NeedsYou, AgentsStartingWithinASecondAreOneBurstAcrossScans) {
    auto at = [](double s) { return fromUnixSeconds(1765540800 + s); };
    std::vector<AgentSnapshot> six;
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) six.push_back(agent(id, AgentState::working));
    for (std::size_t split = 1; split < 6; ++split) {
        NeedsYouEpisodes episodes;
        NotificationPlan plan;
        std::set<std::string> shown;
        auto carry = [&](const NeedsYouChange& change, double when) {
            for (const auto& step : plan.apply(change, at(when))) {
                step.kind == NotificationStep::Kind::close ? (void)shown.erase(step.key) : (void)shown.insert(step.key);
            }
        };
        std::vector<AgentSnapshot> agents = six;
        carry(episodes.update(snapshot(agents), at(0)), 0);
        for (std::size_t i = 0; i < split; ++i) agents[i].state = AgentState::needsYou;
        carry(episodes.update(snapshot(agents), at(10)), 10);
        for (auto& a : agents) a.state = AgentState::needsYou;
        carry(episodes.update(snapshot(agents), at(10.007)), 10.007);
        carry({}, 11);
        for (const auto& step : plan.due(at(12))) shown.insert(step.key);
        EXPECT_EQ(shown, std::set<std::string>{NotificationPlan::kSummaryKey}) << split << " in the first scan";
    }
    // A second apart, they are each their own.
    NeedsYouEpisodes episodes;
    std::vector<AgentSnapshot> agents = six;
    episodes.update(snapshot(agents), at(0));
    for (std::size_t i = 0; i < 3; ++i) agents[i].state = AgentState::needsYou;
    EXPECT_FALSE(episodes.update(snapshot(agents), at(10)).burst);
    agents[3].state = AgentState::needsYou;
    EXPECT_FALSE(episodes.update(snapshot(agents), at(11.5)).burst);
}

bool waitForFile(const std::string& path) {
    for (int i = 0; i < 300; ++i) {
        if (::access(path.c_str(), F_OK) == 0) {
            std::this_thread::sleep_for(50ms);  // written whole
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The agent reaches the command in its environment, never in its text: a
// project full of shell syntax stays text.
TEST(NeedsYouCommand, TheAgentIsInTheEnvironmentAndNeverInTheCommand) {
    testing::TempHome home;
    testing::LogRecorder log;
    const std::string out = home.path() + "/env";
    {
        NeedsYouCommand command("env | grep ^ZIVAV_ | sort > '" + out + "'", log.logger());
        command.run({"claude:1", "$(touch " + home.path() + "/pwned) `id` ; rm -rf ~", "claude", "main", "Bash",
                     "Bash has waited 5 minutes"});
        ASSERT_TRUE(waitForFile(out));
    }
    EXPECT_EQ(testing::readFile(out),
              "ZIVAV_AGENT_ID=claude:1\n"
              "ZIVAV_BRANCH=main\n"
              "ZIVAV_COUNT=1\n"
              "ZIVAV_PROJECT=$(touch " +
                  home.path() +
                  "/pwned) `id` ; rm -rf ~\n"
                  "ZIVAV_REASON=Bash has waited 5 minutes\n"
                  "ZIVAV_SOURCE=claude\n"
                  "ZIVAV_TOOL=Bash\n");
    EXPECT_NE(::access((home.path() + "/pwned").c_str(), F_OK), 0);
    EXPECT_TRUE(log.lines.empty());
}

TEST(NeedsYouCommand, FailuresAreOneLineAndRunsAreBounded) {
    testing::TempHome home;
    testing::LogRecorder log;
    {
        NeedsYouCommand failing("exit 3", log.logger());
        failing.run(told("a", "shop"));
        EXPECT_TRUE(log.waitFor("on-needs-you: the command for shop failed with status 3"));
    }
    {
        // One run per agent at a time, stopped after its time (and what it started with it).
        NeedsYouCommand slow("sleep 30 & sleep 30", log.logger(), 300ms);
        slow.run(told("a", "api"));
        std::this_thread::sleep_for(100ms);
        slow.run(told("a", "api"));
        EXPECT_TRUE(log.waitFor("on-needs-you: the command for api still runs; not started again"));
        EXPECT_TRUE(log.waitFor("on-needs-you: the command for api was stopped after 0.3 s"));
    }
    {
        const std::string count = home.path() + "/count";
        NeedsYouCommand counting("echo x >> '" + count + "'", log.logger());
        for (int i = 0; i < 35; ++i) counting.run(told("agent-" + std::to_string(i), "docs"));
        EXPECT_TRUE(log.waitFor("on-needs-you: 30 runs in the last minute; not run for docs"));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(testing::readFile(count).size(), 30u * 2);
    }
}

// What a command leaves running in the background is stopped with it: after
// its time, or when the command's owner goes (the server ends) before that.
// A name of any length still starts it, cut like the record's texts.
TEST(NeedsYouCommand, WhatItStartsInTheBackgroundEndsWithItsTime) {
    testing::TempHome home;
    testing::LogRecorder log;
    auto backgroundPid = [&](const std::string& file) -> pid_t {
        if (!waitForFile(file)) return -1;
        std::this_thread::sleep_for(50ms);  // the whole number written
        return static_cast<pid_t>(std::atol(testing::readFile(file).c_str()));
    };
    // Ended: no such process, or one that only waits to be reaped by whoever adopted it.
    auto ended = [](pid_t pid) {
        const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto state = stat.rfind(") ");
        return ::kill(pid, 0) != 0 || (state != std::string::npos && stat[state + 2] == 'Z');
    };
    auto gone = [&](pid_t pid) {
        for (int i = 0; i < 200; ++i) {
            if (ended(pid)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    const std::string first = home.path() + "/first", second = home.path() + "/second";
    NeedsYouAgent longName = told("a", std::string(200000, 'p'));
    {
        NeedsYouCommand command("sleep 62 & echo $! > \"$OUT\"; exit 0", log.logger(), 300ms);
        ::setenv("OUT", first.c_str(), 1);
        command.run(longName);
        const pid_t pid = backgroundPid(first);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(gone(pid));
    }
    pid_t pid = -1;
    {
        NeedsYouCommand command("sleep 62 & echo $! > \"$OUT\"; exit 0", log.logger(), 60s);
        ::setenv("OUT", second.c_str(), 1);
        command.run(told("b", "api"));
        pid = backgroundPid(second);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(ended(pid));  // it may run for the command's time
    }
    EXPECT_TRUE(gone(pid));
    ::unsetenv("OUT");
    for (const auto& line : log.lines) EXPECT_LT(line.size(), 1000u) << line.substr(0, 100);
}

// A burst runs the command once, with the count and the names.
TEST(NeedsYouCommand, ABurstIsOneRunWithTheCountAndTheNames) {
    testing::TempHome home;
    testing::LogRecorder log;
    const std::string out = home.path() + "/env";
    {
        NeedsYouCommand command("env | grep ^ZIVAV_ | sort > '" + out + "'", log.logger());
        const std::vector<NeedsYouAgent> agents = {told("1", "shop"), told("2", "api"), told("3", "docs"),
                                                   told("4", "web")};
        command.run(burstAgent(agents), agents.size());
        ASSERT_TRUE(waitForFile(out));
    }
    EXPECT_EQ(testing::readFile(out),
              "ZIVAV_AGENT_ID=\n"
              "ZIVAV_BRANCH=\n"
              "ZIVAV_COUNT=4\n"
              "ZIVAV_PROJECT=shop, api, docs, \u2026\n"
              "ZIVAV_REASON=4 agents need you: shop, api, docs, \u2026\n"
              "ZIVAV_SOURCE=\n"
              "ZIVAV_TOOL=\n");
}

}  // namespace
}  // namespace zivav
