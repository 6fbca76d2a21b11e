// What the notifications do about each change of the needs-you episodes.
#include "server/notification_plan.hpp"

#include <gtest/gtest.h>

namespace zivav {
namespace {

using Kind = NotificationStep::Kind;

NeedsYouAgent agent(const std::string& id, const std::string& project, const std::string& branch = "") {
    return {id, project, "claude", branch, "AskUserQuestion", "asks a question"};
}

std::vector<std::string> summary(const std::vector<NotificationStep>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) {
        const char* kind = s.kind == Kind::show ? "show " : s.kind == Kind::replace ? "replace " : "close ";
        const std::string key = s.key == NotificationPlan::kSummaryKey ? "summary" : s.key;
        out.push_back(kind + key + (s.title.empty() ? "" : ": " + s.title));
    }
    return out;
}

TEST(NotificationPlan, EachChangeInStepsOut) {
    NotificationPlan plan;
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        NeedsYouChange change;
        V steps;
    } cases[] = {
        {"a burst at the first look is one summary",
         {{agent("a", "shop"), agent("b", "api")}, {}, {}, true},
         V{"show summary: 2 agents need you: shop, api"}},
        {"one of them leaves: the summary stays", {{}, {}, {"a"}, false}, V{}},
        {"an update of a summarized agent is told by the summary", {{}, {agent("b", "api")}, {}, false}, V{}},
        {"the last leaves: the summary goes", {{}, {}, {"b"}, false}, V{"close summary"}},
        {"a new episode: its own notification",
         {{agent("c", "docs", "main")}, {}, {}, false},
         V{"show c: docs needs you"}},
        {"it changes: replaced in place", {{}, {agent("c", "docs")}, {}, false}, V{"replace c: docs needs you"}},
        {"it ends: closed", {{}, {}, {"c"}, false}, V{"close c"}},
        {"an agent never shown ends: nothing to close", {{}, {}, {"zz"}, false}, V{}},
        {"after its close, the same agent again is new",
         {{agent("c", "docs")}, {}, {}, false},
         V{"show c: docs needs you"}},
    };
    for (const auto& c : cases) EXPECT_EQ(summary(plan.apply(c.change)), c.steps) << c.name;
    EXPECT_EQ(summary(plan.closeAll()), V{"close c"});
    EXPECT_TRUE(plan.closeAll().empty());
}

TEST(NotificationPlan, TheWords) {
    NotificationPlan plan;
    auto steps = plan.apply({{agent("c", "docs", "main")}, {}, {}, false});
    ASSERT_EQ(steps.size(), 1U);
    EXPECT_EQ(steps[0].body, "asks a question\nclaude \u00b7 main");
    steps = plan.apply({{agent("a", "<b>shop</b>"), agent("b", "api")}, {}, {}, true});
    ASSERT_EQ(steps.size(), 1U);
    EXPECT_EQ(steps[0].title, "2 agents need you: <b>shop</b>, api");
    EXPECT_EQ(steps[0].body, "<b>shop</b> asks a question\napi asks a question");  // plain text: the notifier escapes
}

}  // namespace
}  // namespace zivav
