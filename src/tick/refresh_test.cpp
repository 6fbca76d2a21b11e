// The shared tick: counts by state, the summary line, and logging only changes.
#include "tick/refresh.hpp"

#include "tick/agent_core.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "scan/scanner.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;
using namespace zivav::testing;

TEST(SummaryLine, EveryStateInFixedOrderWithZeros) {
    struct Case {
        StateCounts counts;
        const char* line;
    } cases[] = {
        {{}, "working=0 needsYou=0 waiting=0 idle=0"},
        {{{AgentState::idle, 3}, {AgentState::working, 2}, {AgentState::needsYou, 1}},
         "working=2 needsYou=1 waiting=0 idle=3"},
        {{{AgentState::waiting, 12}}, "working=0 needsYou=0 waiting=12 idle=0"},
    };
    for (const auto& c : cases) EXPECT_EQ(summaryLine(c.counts), c.line);
}

// A few refreshes run at once; ten snapshots, or twenty refreshes of any
// kind, in half a second make the next one wait until the oldest is that old.
TEST(RefreshPace, ABurstWaitsOnlyOnceItsWindowIsFull) {
    using Clock = RefreshPace::Clock;
    const Clock::time_point t0 = Clock::now();
    auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
    const struct {
        const char* name;
        int sent, unsent;  // refreshes run 1 ms apart from t0, the sent ones first
        int eventAt, runsAt;
    } cases[] = {
        {"nothing ran", 0, 0, 100, 100},
        {"nine snapshots: the tenth at once", 9, 0, 20, 20},
        {"ten snapshots: the oldest half a second on", 10, 0, 20, 500},
        {"a window later: at once", 10, 0, 700, 700},
        {"five snapshots and fourteen that sent nothing: at once", 5, 14, 30, 30},
        {"twenty refreshes that sent nothing", 0, 20, 30, 500},
    };
    for (const auto& c : cases) {
        RefreshPace pace;
        int at = 0;
        for (int i = 0; i < c.sent; ++i) pace.ran(ms(at++), true);
        for (int i = 0; i < c.unsent; ++i) pace.ran(ms(at++), false);
        EXPECT_EQ(pace.afterEvent(ms(c.eventAt)), ms(c.runsAt)) << c.name;
        EXPECT_EQ(pace.planned(ms(c.eventAt)), ms(c.runsAt)) << c.name;
    }
}

TEST(RefreshTick, CountsTheSnapshotAndLogsOnlyWhenTheSummaryChanges) {
    TempHome home;
    const TimePoint now = currentTime();
    ClaudeLine line;
    line.cwd = "/nonexistent-zz/src/shop";
    const std::string transcript = ".claude/projects/-src-shop/7f3c.jsonl";
    home.claudeRuns("7f3c");
    home.write(transcript, claudeUserText(line, now - 40s, "fix the cart") +
                               claudeAssistant(line, now - 30s, {{"t1", "Bash"}}, "tool_use"));

    TavroScanner scanner(home.folders());
    std::vector<std::string> logged;
    std::vector<TavroSnapshot> published;
    RefreshTick tick([&](TimePoint t) { return scanner.scan(t); },
                     [&](const TavroSnapshot& s) { published.push_back(s); },
                     [&](std::string_view text) { logged.emplace_back(text); });

    EXPECT_EQ(tick.run(now), (StateCounts{{AgentState::working, 1}}));
    EXPECT_EQ(tick.run(now + 1s), (StateCounts{{AgentState::working, 1}}));
    EXPECT_EQ(logged, std::vector<std::string>{"working=1 needsYou=0 waiting=0 idle=0"});
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].generatedAt, now + 1s);

    home.append(transcript,
                claudeToolResults(line, now + 1s, {{"t1", "ok"}}) + claudeAssistant(line, now + 2s, {}, "end_turn"));
    setModified(home.path() + "/" + transcript, now + 2s);
    EXPECT_EQ(tick.run(now + 3s), (StateCounts{{AgentState::waiting, 1}}));
    EXPECT_EQ(logged.back(), "working=0 needsYou=0 waiting=1 idle=0");
    EXPECT_EQ(logged.size(), 2u);

    // For a file event, what the TVs have already is not sent again; the tick sends it all the same.
    EXPECT_EQ(tick.run(now + 4s, true), (StateCounts{{AgentState::waiting, 1}}));
    EXPECT_FALSE(tick.published());
    tick.run(now + 5s);
    EXPECT_TRUE(tick.published());
    EXPECT_EQ(published.size(), 4u);
}

// The wiring both front ends share, without either: an agent that starts
// asking is published, heard by the listener and told to the command, once.
TEST(AgentCore, ScanPublishEpisodesAndCommandWiredOnce) {
    TempHome home;
    const TimePoint now = currentTime();
    ClaudeLine line;
    line.cwd = "/nonexistent-zz/src/shop";
    const std::string transcript = ".claude/projects/-src-shop/7f3c.jsonl";
    home.claudeRuns("7f3c");
    home.write(transcript, claudeUserText(line, now - 40s, "go"));
    const std::string told = home.path() + "/told";
    std::vector<TavroSnapshot> published;
    std::vector<std::string> started;
    AgentCore core({home.folders(), Discovery::walk, SIZE_MAX,
                    "printf '%s %s\\n' \"$ZIVAV_PROJECT\" \"$ZIVAV_REASON\" >> " + told, [](std::string_view) {}},
                   [&](const TavroSnapshot& s) { published.push_back(s); });
    core.setListener([&](const NeedsYouChange& change, const TavroSnapshot&, TimePoint) {
        for (const auto& agent : change.started) started.push_back(agent.id);
    });
    EXPECT_EQ(core.refresh(now), (StateCounts{{AgentState::working, 1}}));
    home.append(transcript, claudeAssistant(line, now + 1s, {{"t1", "AskUserQuestion"}}, "tool_use"));
    setModified(home.path() + "/" + transcript, now + 1s);
    EXPECT_EQ(core.refresh(now + 2s), (StateCounts{{AgentState::needsYou, 1}}));
    EXPECT_EQ(core.refresh(now + 3s), (StateCounts{{AgentState::needsYou, 1}}));
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published.back().agents.at(0).state, AgentState::needsYou);
    EXPECT_EQ(started, std::vector<std::string>{"claude:7f3c"});
    // The command runs on a thread of its own.
    for (int i = 0; i < 500 && readFile(told).empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(readFile(told), "shop asks a question\n");
}

}  // namespace
}  // namespace zivav
