// The binding of an answer to what was asked: each answer names the request's
// id and digest, counts once, and is refused when late, replayed, mismatched
// or unknown.
#include "server/permission_desk.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zivav {
namespace {

using namespace std::chrono_literals;

const TimePoint kNow = fromUnixSeconds(1'800'000'000);

PermissionAsk shellAsk(std::string command = "npm test") {
    PermissionAsk ask;
    ask.source = AgentSource::codex;
    ask.session = "s1";
    ask.folder = "/home/me/shop";
    ask.project = "shop";
    ask.toolName = "Bash";
    ask.input = R"({"command":")" + command + R"("})";
    ask.command = std::move(command);
    ask.wait = Seconds(45);
    return ask;
}

struct Delivered {
    int count = 0;
    std::optional<PermissionDecision> last;
};

PermissionDesk::Deliver into(Delivered& delivered) {
    return [&delivered](const std::optional<PermissionDecision>& d) {
        ++delivered.count;
        delivered.last = d;
    };
}

TEST(PermissionDesk, AnAnswerNamingIdAndDigestReachesTheHookOnce) {
    PermissionDesk desk;
    Delivered delivered;
    const auto request = desk.ask(shellAsk(), nullptr, kNow, into(delivered));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id.size(), 8u);
    EXPECT_EQ(request->project, "shop");
    EXPECT_EQ(request->agentID, agentKey(AgentSource::codex, "s1"));
    EXPECT_EQ(request->deadline, kNow + Seconds(45));

    const PermissionDecision deny{false, "not now", "on Den"};
    EXPECT_EQ(desk.answer(request->id, request->digest, deny, kNow + 1s), PermissionDesk::Outcome::taken);
    EXPECT_EQ(delivered.count, 1);
    ASSERT_TRUE(delivered.last);
    EXPECT_FALSE(delivered.last->allow);
    EXPECT_EQ(delivered.last->message, "not now");

    // Replayed, or a second place answering: late, and the hook hears nothing more.
    const PermissionDecision allow{true, "", "in the menu"};
    EXPECT_EQ(desk.answer(request->id, request->digest, allow, kNow + 2s), PermissionDesk::Outcome::late);
    EXPECT_EQ(delivered.count, 1);
}

TEST(PermissionDesk, RefusesAnswersThatDoNotMatchOrComeLate) {
    PermissionDesk desk;
    Delivered delivered;
    const auto request = desk.ask(shellAsk(), nullptr, kNow, into(delivered));
    ASSERT_TRUE(request);
    const PermissionDecision allow{true, "", "on Den"};
    // An answer to another command's digest (the prompt changed under it), and one to no request.
    const std::string other =
        permissionDigest(AgentSource::codex, "s1", "/home/me/shop", "Bash", "{\"command\":\"rm\"}");
    EXPECT_EQ(desk.answer(request->id, other, allow, kNow), PermissionDesk::Outcome::mismatched);
    EXPECT_EQ(desk.answer("zzzzzzzz", request->digest, allow, kNow), PermissionDesk::Outcome::unknown);
    EXPECT_EQ(delivered.count, 0);

    // The terminal answered first: the hook went; a later answer is late.
    desk.hookGone(request->id, false, kNow + 1s);
    EXPECT_EQ(desk.answer(request->id, request->digest, allow, kNow + 2s), PermissionDesk::Outcome::late);
    EXPECT_EQ(delivered.count, 0);
}

TEST(PermissionDesk, EndedRequestsShowHowTheyEndedForAWhile) {
    PermissionDesk desk;
    Delivered delivered;
    const auto terminal = desk.ask(shellAsk("a"), nullptr, kNow, into(delivered));
    const auto timeUp = desk.ask(shellAsk("b"), nullptr, kNow, into(delivered));
    const auto open = desk.ask(shellAsk("c"), nullptr, kNow, into(delivered));
    ASSERT_TRUE(terminal && timeUp && open);
    desk.hookGone(terminal->id, false, kNow);
    desk.hookGone(timeUp->id, true, kNow);
    auto shown = desk.current(kNow + 1s);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].end, PermissionRequest::End::atTerminal);
    EXPECT_EQ(shown[1].end, PermissionRequest::End::timeUp);
    EXPECT_EQ(shown[2].end, PermissionRequest::End::open);
    shown = desk.current(kNow + PermissionDesk::kShowEnded + 1s);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, open->id);
    // Long gone, still known to be late rather than unknown.
    EXPECT_EQ(desk.answer(terminal->id, terminal->digest, {true, "", "x"}, kNow + 60s), PermissionDesk::Outcome::late);
}

// Claude Code leaves its hook running when the person answers its prompt: the
// agent needing the user, then not, ends the request and lets the hook go.
TEST(PermissionDesk, APromptOnScreenAnsweredThereEndsItsRequest) {
    PermissionDesk desk;
    Delivered delivered;
    PermissionAsk ask = shellAsk();
    ask.wait.reset();
    const auto onScreen = desk.ask(ask, nullptr, kNow, into(delivered));
    Delivered timed;
    const auto withDeadline = desk.ask(shellAsk(), nullptr, kNow, into(timed));
    ASSERT_TRUE(onScreen && withDeadline);
    AgentSnapshot agent;
    agent.id = onScreen->agentID;
    // Not yet seen needing the user (the scan comes after the hook): nothing ends.
    agent.state = AgentState::working;
    EXPECT_FALSE(desk.follow({agent}, kNow));
    agent.state = AgentState::needsYou;
    EXPECT_FALSE(desk.follow({agent}, kNow + 1s));
    agent.state = AgentState::working;
    EXPECT_TRUE(desk.follow({agent}, kNow + 2s));
    EXPECT_EQ(delivered.count, 1);
    EXPECT_EQ(delivered.last, std::nullopt);
    EXPECT_EQ(desk.find(onScreen->id)->end, PermissionRequest::End::atTerminal);
    // The one whose terminal shows nothing while it waits is left to its wait.
    EXPECT_EQ(desk.find(withDeadline->id)->end, PermissionRequest::End::open);
    EXPECT_EQ(timed.count, 0);
    EXPECT_EQ(desk.answer(onScreen->id, onScreen->digest, {true, "", "x"}, kNow + 3s), PermissionDesk::Outcome::late);
}

TEST(PermissionDesk, TheDigestCoversEveryFieldAskedAndIdsDiffer) {
    const std::string base = permissionDigest(AgentSource::claude, "s", "/f", "Bash", "{}");
    EXPECT_EQ(base.size(), 64u);
    EXPECT_NE(base, permissionDigest(AgentSource::codex, "s", "/f", "Bash", "{}"));
    EXPECT_NE(base, permissionDigest(AgentSource::claude, "t", "/f", "Bash", "{}"));
    EXPECT_NE(base, permissionDigest(AgentSource::claude, "s", "/g", "Bash", "{}"));
    EXPECT_NE(base, permissionDigest(AgentSource::claude, "s", "/f", "Edit", "{}"));
    EXPECT_NE(base, permissionDigest(AgentSource::claude, "s", "/f", "Bash", "{ }"));
    // Fields are length-prefixed: moving a byte from one to the next changes it.
    EXPECT_NE(permissionDigest(AgentSource::claude, "ab", "c", "T", "{}"),
              permissionDigest(AgentSource::claude, "a", "bc", "T", "{}"));

    PermissionDesk desk;
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        auto request = desk.ask(shellAsk(), nullptr, kNow, [](const std::optional<PermissionDecision>&) {});
        ASSERT_TRUE(request);
        ids.insert(request->id);
        desk.hookGone(request->id, false, kNow);
    }
    EXPECT_EQ(ids.size(), 50u);
}

TEST(PermissionDesk, TakesTheAgentsProjectAndBranchAndBoundsWhatIsOpen) {
    PermissionDesk desk;
    AgentSnapshot agent;
    agent.project = "shop-main";
    agent.branch = "feature/login";
    auto request = desk.ask(shellAsk(), &agent, kNow, [](const std::optional<PermissionDecision>&) {});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->project, "shop-main");
    EXPECT_EQ(request->branch, "feature/login");
    // A flood of hooks cannot grow the desk without end: past the bound, the terminal asks.
    for (std::size_t i = 1; i < PermissionDesk::kMaxOpen; ++i) {
        ASSERT_TRUE(desk.ask(shellAsk(), nullptr, kNow, [](const std::optional<PermissionDecision>&) {}));
    }
    EXPECT_FALSE(desk.ask(shellAsk(), nullptr, kNow, [](const std::optional<PermissionDecision>&) {}));
    desk.hookGone(request->id, false, kNow);
    EXPECT_TRUE(desk.ask(shellAsk(), nullptr, kNow, [](const std::optional<PermissionDecision>&) {}));
}

}  // namespace
}  // namespace zivav
