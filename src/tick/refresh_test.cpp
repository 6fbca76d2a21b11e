// The shared tick: counts by state, the summary line, and logging only changes.
#include "tick/refresh.hpp"

#include <gtest/gtest.h>

#include "scan/scanner.hpp"
#include "server/server.hpp"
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

TEST(RefreshTick, CountsTheSnapshotAndLogsOnlyWhenTheSummaryChanges) {
    TempHome home;
    const TimePoint now = currentTime();
    ClaudeLine line;
    line.cwd = "/nonexistent-zz/src/shop";
    const std::string transcript = ".claude/projects/-src-shop/7f3c.jsonl";
    home.write(transcript, claudeUserText(line, now - 40s, "fix the cart") +
                               claudeAssistant(line, now - 30s, {{"t1", "Bash"}}, "tool_use"));

    ServerOptions options;
    options.runOnMain = [](std::function<void()>) {};
    options.advertise = false;
    options.storePath = home.path() + "/pairings.json";
    TavroServer server(std::move(options));
    TavroScanner scanner(home.folders());
    std::vector<std::string> logged;
    RefreshTick tick(scanner, server, [&](std::string_view text) { logged.emplace_back(text); });

    EXPECT_EQ(tick.run(now), (StateCounts{{AgentState::working, 1}}));
    EXPECT_EQ(tick.run(now + 1s), (StateCounts{{AgentState::working, 1}}));
    EXPECT_EQ(logged, std::vector<std::string>{"working=1 needsYou=0 waiting=0 idle=0"});

    home.append(transcript, claudeToolResults(line, now + 1s, {{"t1", "ok"}}) +
                                claudeAssistant(line, now + 2s, {}, "end_turn"));
    setModified(home.path() + "/" + transcript, now + 2s);
    EXPECT_EQ(tick.run(now + 3s), (StateCounts{{AgentState::waiting, 1}}));
    EXPECT_EQ(logged.back(), "working=0 needsYou=0 waiting=1 idle=0");
    EXPECT_EQ(logged.size(), 2u);
}

}  // namespace
}  // namespace zivav
