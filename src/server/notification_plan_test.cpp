// What the notifications do about each change of the needs-you episodes.
#include "server/notification_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zivav {
namespace {

using Kind = NotificationStep::Kind;

// Fields in NeedsYouAgent order: id, project, source, branch, tool, reason.
NeedsYouAgent agent(const std::string& id, const std::string& project, const std::string& branch = "") {
    return {id, project, "claude", branch, "AskUserQuestion", "asks a question"};
}

// Renders each step as "kind key: title", naming kSummaryKey "summary" and leaving out the empty
// title of close steps, so expectations read as plain text.
std::vector<std::string> summary(const std::vector<NotificationStep>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) {
        const char* kind = s.kind == Kind::show ? "show " : s.kind == Kind::replace ? "replace " : "close ";
        const std::string key = s.key == NotificationPlan::kSummaryKey ? "summary" : s.key;
        out.push_back(kind + key + (s.title.empty() ? "" : ": " + s.title));
    }
    return out;
}

// Seconds after a fixed start; the cases are spaced so the plan's tokens refill between them.
TimePoint at(double seconds) {
    return fromUnixSeconds(1765540800 + seconds);
}

// The cases share one plan and run in order, each depending on what earlier ones showed and
// closed. A change is written as started, updated, ended and burst, the fields the plan reads.
TEST(NotificationPlan, EachChangeInStepsOut) {
    NotificationPlan plan;
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        double at;
        NeedsYouChange change;
        V steps;
    } cases[] = {
        {"a burst at the first look is one summary",
         0,
         {{agent("a", "shop"), agent("b", "api")}, {}, {}, true},
         V{"show summary: 2 agents need you: shop, api"}},
        {"one of them leaves: the summary stays", 20, {{}, {}, {"a"}, false}, V{}},
        {"an update of a summarized agent is told by the summary", 40, {{}, {agent("b", "api")}, {}, false}, V{}},
        {"the last leaves: the summary goes", 60, {{}, {}, {"b"}, false}, V{"close summary"}},
        {"a new episode: its own notification",
         80,
         {{agent("c", "docs", "main")}, {}, {}, false},
         V{"show c: docs needs you"}},
        {"it changes: replaced in place", 100, {{}, {agent("c", "docs")}, {}, false}, V{"replace c: docs needs you"}},
        {"it ends: closed", 120, {{}, {}, {"c"}, false}, V{"close c"}},
        {"back at once: in the place of the closed one",
         125,
         {{}, {agent("c", "docs")}, {}, false},
         V{"replace c: docs needs you"}},
        {"it ends again", 140, {{}, {}, {"c"}, false}, V{"close c"}},
        {"an agent never shown ends: nothing to close", 160, {{}, {}, {"zz"}, false}, V{}},
        {"long after its close, the same agent again is new",
         180,
         {{agent("c", "docs")}, {}, {}, false},
         V{"show c: docs needs you"}},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(plan.apply(c.change, at(c.at))), c.steps) << c.name;
    // Only c is still shown, since the summary closed at 60; a second closeAll then finds nothing.
    EXPECT_EQ(summary(plan.closeAll()), V{"close c"});
    EXPECT_TRUE(plan.closeAll().empty());
}

TEST(NotificationPlan, TheWords) {
    NotificationPlan plan;
    // The body is reason, newline, source, then " · main" because the branch is not empty.
    auto steps = plan.apply({{agent("c", "docs", "main")}, {}, {}, false}, at(0));
    ASSERT_EQ(steps.size(), 1U);
    EXPECT_EQ(steps[0].body, "asks a question\nclaude \u00b7 main");
    // Markup passes through unescaped in title and body; escaping is the notifier's task.
    steps = plan.apply({{agent("a", "<b>shop</b>"), agent("b", "api")}, {}, {}, true}, at(1));
    ASSERT_EQ(steps.size(), 1U);
    EXPECT_EQ(steps[0].title, "2 agents need you: <b>shop</b>, api");
    EXPECT_EQ(steps[0].body, "<b>shop</b> asks a question\napi asks a question");  // plain text: the notifier escapes
}

// Whatever the agents do, a few notifications a second at most, each short:
// 500 agents with long names that need you, then not, every second for 30 s.
TEST(NotificationPlan, NotificationsStayFewAndShortWhateverTheAgentsDo) {
    NotificationPlan plan;
    NeedsYouEpisodes episodes;
    std::size_t shown = 0, longest = 0;
    auto carry = [&](const std::vector<NotificationStep>& steps) {
        for (const auto& step : steps) {
            if (step.kind == Kind::close) continue;
            ++shown;
            longest = std::max(longest, step.title.size() + step.body.size());
        }
    };
    // Every second each agent flips state, so about half start and half end per scan; the bound
    // below allows the first burst of kBurst plus one a second.
    for (int second = 0; second < 30; ++second) {
        TavroSnapshot snapshot{at(second), {}};
        for (int i = 0; i < 500; ++i) {
            AgentSnapshot a;
            a.id = "claude:" + std::to_string(i);
            a.project = std::to_string(i) + std::string(250, 'p');
            a.state = (i + second) % 2 == 0 ? AgentState::needsYou : AgentState::working;
            a.currentTool = "AskUserQuestion";
            snapshot.agents.push_back(a);
        }
        carry(plan.apply(episodes.update(snapshot, at(second)), at(second)));
        // Half a second later the waiting summary gets its own chance for room.
        carry(plan.due(at(second + 0.5)));
    }
    EXPECT_LE(shown, NotificationPlan::kBurst + 30 * NotificationPlan::kPerSecond);
    EXPECT_LE(longest, 1000u);

    // A few agents at once, after a quiet time, each get their own.
    NotificationPlan quiet;
    // A fresh plan holds 4 tokens: three starts take three and leave 1.
    auto steps = quiet.apply({{agent("a", "shop"), agent("b", "api"), agent("c", "docs")}, {}, {}, false}, at(0));
    EXPECT_EQ(summary(steps),
              (std::vector<std::string>{"show a: shop needs you", "show b: api needs you", "show c: docs needs you"}));
    // With no room left, the next ones join a summary, shown when there is room.
    steps = quiet.apply({{agent("d", "web"), agent("e", "ops")}, {}, {}, false}, at(0.1));
    EXPECT_EQ(summary(steps), (std::vector<std::string>{"show d: web needs you"}));
    EXPECT_TRUE(quiet.waiting());
    // At 0.2 the bucket holds 0.2, still below 1.
    EXPECT_TRUE(quiet.due(at(0.2)).empty());
    // At 1.2 the bucket reaches 1.2, enough for the summary, which names only e's project.
    EXPECT_EQ(summary(quiet.due(at(1.2))), (std::vector<std::string>{"show summary: 1 agent needs you: ops"}));
    EXPECT_FALSE(quiet.waiting());
}

}  // namespace
}  // namespace zivav
