/*
 * Table tests for the state rules. Each case builds a ParsedSession whose times are offsets before
 * one fixed instant and checks the AgentState that classify gives: first from the file alone, then
 * with a live status, then with a live word's time and a tool that has gone. A last test checks
 * the fields makeAgent fills. The cases sit on both sides of each window, so moving a threshold or
 * swapping < for <= fails a named case.
 */
#include "scan/classify.hpp"

#include <gtest/gtest.h>

namespace zivav {
namespace {

// A fixed instant, so every age below is exact and no case reads the real clock.
const TimePoint kNow = fromUnixSeconds(1785000000.0);
// ago(30) is 30 s before kNow; a negative argument gives a future time.
TimePoint ago(double seconds) {
    return kNow - Seconds(seconds);
}

// A session whose start and last activity coincide, with id "s" and no tool calls or background
// tasks; its source stays ParsedSession's default, which the makeAgent test shows is keyed as
// claude.
ParsedSession session(double activityAgo, bool turnEnded, std::optional<PendingTool> pending = std::nullopt) {
    ParsedSession p;
    p.id = "s";
    p.lastActivity = ago(activityAgo);
    p.startedAt = p.lastActivity;
    p.turnEnded = turnEnded;
    p.pending = std::move(pending);
    return p;
}

TEST(Classify, StateRulesAndTheirWindows) {
    struct Case {
        const char* name;
        ParsedSession parsed;
        std::int64_t subagents;
        AgentState expected;
    };
    // Adds calls at the given ages; baseState measures a pending call's quiet time from the later
    // of its start and the latest call, so a call 100 s ago counts a 400 s old Bash as only 100 s
    // quiet.
    auto callsAt = [](ParsedSession p, std::vector<double> agos) {
        for (double a : agos) p.toolCallTimes.push_back(ago(a));
        return p;
    };
    // classify counts a background task only while it is younger than kBackgroundTask (10800 s),
    // and only when the base state is neither working nor needsYou.
    auto withBackground = [](ParsedSession p, double launchedAgo) {
        p.background["b7k2"] = ago(launchedAgo);
        return p;
    };
    // Worked windows: activity exactly 900 s ago is not over kIdle, so the ended turn waits, while
    // 900.5 s is idle; an open turn works at 119.9 s and waits at 120 s; a pending Bash works at
    // 300 s and needs the user at 301 s; a task launched 10740 s ago keeps working, but one at
    // 10800 s leaves the 1000 s old ended turn idle.
    const Case cases[] = {
        {"turn ended 2 min ago", session(120, true), 0, AgentState::waiting},
        {"turn ended exactly 900 s ago", session(900, true), 0, AgentState::waiting},
        {"turn ended 900.5 s ago", session(900.5, true), 0, AgentState::idle},
        {"turn ended 901 s ago", session(901, true), 0, AgentState::idle},
        {"open turn 30 s ago", session(30, false), 0, AgentState::working},
        {"open turn 119.9 s ago", session(119.9, false), 0, AgentState::working},
        {"open turn 120 s ago", session(120, false), 0, AgentState::waiting},
        {"open turn 20 min ago", session(1200, false), 0, AgentState::idle},
        {"AskUserQuestion", session(1, false, PendingTool{"AskUserQuestion", ago(1)}), 0, AgentState::needsYou},
        {"ExitPlanMode", session(1, false, PendingTool{"ExitPlanMode", ago(1)}), 0, AgentState::needsYou},
        {"request_user_input", session(1, false, PendingTool{"request_user_input", ago(1)}), 0, AgentState::needsYou},
        {"start_session suffix", session(1, false, PendingTool{"mcp__x__start_session", ago(1)}), 0,
         AgentState::needsYou},
        {"Bash 300 s", session(300, false, PendingTool{"Bash", ago(300)}), 0, AgentState::working},
        {"Bash 301 s", session(301, false, PendingTool{"Bash", ago(301)}), 0, AgentState::needsYou},
        {"question (OpenCode)", session(1, false, PendingTool{"question", ago(1)}), 0, AgentState::needsYou},
        // The agent made a call since: not stuck until 300 s after that one,
        // as the record's latest call tells the notification and the board.
        {"Bash 400 s behind a call 100 s ago", callsAt(session(100, false, PendingTool{"Bash", ago(400)}), {400, 100}),
         0, AgentState::working},
        {"Bash 400 s behind a call 301 s ago", callsAt(session(301, false, PendingTool{"Bash", ago(400)}), {400, 301}),
         0, AgentState::needsYou},
        {"pending call never idle", session(5000, true, PendingTool{"Bash", kNow}), 0, AgentState::working},
        // A call that reports progress runs, however long: a six-minute build.
        {"Bash 360 s, progress 5 s ago", session(360, false, PendingTool{"Bash", ago(360), ago(5)}), 0,
         AgentState::working},
        {"Bash 360 s, progress 119 s ago", session(360, false, PendingTool{"Bash", ago(360), ago(119)}), 0,
         AgentState::working},
        {"Bash 360 s, progress 120 s ago", session(360, false, PendingTool{"Bash", ago(360), ago(120)}), 0,
         AgentState::needsYou},
        {"question with progress", session(1, false, PendingTool{"AskUserQuestion", ago(1), ago(1)}), 0,
         AgentState::needsYou},
        {"background 2h59m", withBackground(session(1000, true), 10740), 0, AgentState::working},
        {"background 3h", withBackground(session(1000, true), 10800), 0, AgentState::idle},
        {"background never overrides needsYou",
         withBackground(session(1, false, PendingTool{"AskUserQuestion", ago(1)}), 5), 0, AgentState::needsYou},
        {"subagent turns waiting into working", session(200, true), 1, AgentState::working},
        {"subagent turns idle into working", session(5000, true), 2, AgentState::working},
    };
    // No evidence is passed, so these cases test the file alone.
    for (const auto& c : cases) EXPECT_EQ(classify(c.parsed, c.subagents, kNow), c.expected) << c.name;
}

// Each live status comes without a time, so saidBeforeTurnEnded is false and the status always
// counts.
TEST(Classify, ClaudeCodesLiveStatusOverTheTranscript) {
    struct Case {
        const char* name;
        ParsedSession parsed;
        std::int64_t subagents;
        LiveStatus live;
        AgentState expected;
    };
    // A 10 s old Bash works on the file alone, which lets the idle and shell cases show that they
    // turn it into waiting.
    const PendingTool bash{"Bash", ago(10)};
    // waiting beats everything; busy gives working unless a question tool is pending; idle and
    // shell turn an open turn or pending call into waiting (idle past 900 s); a running subagent
    // still gives working.
    const Case cases[] = {
        {"waiting beats an open turn", session(5, false), 0, LiveStatus::waiting, AgentState::needsYou},
        {"waiting beats a running call", session(5, false, bash), 0, LiveStatus::waiting, AgentState::needsYou},
        {"waiting beats idle", session(5000, true), 0, LiveStatus::waiting, AgentState::needsYou},
        {"busy after the turn ended", session(200, true), 0, LiveStatus::busy, AgentState::working},
        {"busy keeps a question", session(5, false, PendingTool{"AskUserQuestion", ago(5)}), 0, LiveStatus::busy,
         AgentState::needsYou},
        // No progress is written while a command runs: busy is the only sign it still does.
        {"busy: a quiet command of 6 minutes works", session(360, false, PendingTool{"Bash", ago(360)}), 0,
         LiveStatus::busy, AgentState::working},
        {"idle: an open turn is not work", session(5, false), 0, LiveStatus::idle, AgentState::waiting},
        {"idle: a pending call is not work", session(5, false, bash), 0, LiveStatus::idle, AgentState::waiting},
        {"shell: the same", session(5, false, bash), 0, LiveStatus::shell, AgentState::waiting},
        {"idle with a subagent running", session(5, false), 1, LiveStatus::idle, AgentState::working},
        {"idle after 15 quiet minutes", session(1000, true), 0, LiveStatus::idle, AgentState::idle},
        {"idle: an interrupted call asks nothing", session(400, false, PendingTool{"Bash", ago(400)}), 0,
         LiveStatus::idle, AgentState::waiting},
        {"idle: nor does an interrupted question", session(5, false, PendingTool{"AskUserQuestion", ago(5)}), 0,
         LiveStatus::idle, AgentState::waiting},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.parsed, c.subagents, kNow, {LiveWord{c.live, std::nullopt}}), c.expected) << c.name;
    }
}

// A live word is set aside when the turn ended after it, and toolGone overrides pending calls,
// questions, subagents and background tasks alike.
TEST(Classify, TheNewerWordAndAToolThatHasGone) {
    // Sets only the end time, apart from turnEnded; the word's time is compared with it by a
    // strict <.
    auto endedAt = [](ParsedSession p, double endedAgo) {
        p.turnEndedAt = ago(endedAgo);
        return p;
    };
    auto withBackground = [](ParsedSession p) {
        p.background["b7k2"] = ago(30);
        return p;
    };
    // A 400 s old Bash is stuck on the file alone (past 300 s), so waiting in the gone cases shows
    // toolGone at work.
    const PendingTool bash{"Bash", ago(400)};
    struct Case {
        const char* name;
        ParsedSession parsed;
        std::int64_t subagents;
        SessionEvidence evidence;
        AgentState expected;
    };
    // Worked: the turn ended 5 s ago and waiting was said 8 s ago; now-8 < now-5, so the word is
    // dropped and the ended turn waits. Said 5 s ago, the word is not strictly earlier and still
    // gives needsYou.
    const Case cases[] = {
        // Esc at an approval: the rollout says the turn was aborted after the hook said "waiting".
        {"waiting said before the turn was aborted",
         endedAt(session(5, true), 5),
         0,
         {LiveWord{LiveStatus::waiting, ago(8)}},
         AgentState::waiting},
        {"waiting said after the last turn end",
         endedAt(session(5, false), 60),
         0,
         {LiveWord{LiveStatus::waiting, ago(3)}},
         AgentState::needsYou},
        {"waiting said at the same moment counts",
         endedAt(session(5, true), 5),
         0,
         {LiveWord{LiveStatus::waiting, ago(5)}},
         AgentState::needsYou},
        {"a record that tells no time counts",
         endedAt(session(5, true), 5),
         0,
         {LiveWord{LiveStatus::waiting, std::nullopt}},
         AgentState::needsYou},
        {"busy said before the turn ended",
         endedAt(session(5, true), 5),
         0,
         {LiveWord{LiveStatus::busy, ago(9)}},
         AgentState::waiting},
        // The terminal closed at a permission prompt: the call is abandoned.
        {"gone: a pending call waits on nothing",
         session(400, false, bash),
         0,
         {std::nullopt, true},
         AgentState::waiting},
        {"gone: an open turn", session(5, false), 0, {std::nullopt, true}, AgentState::waiting},
        {"gone: a question asks nothing",
         session(5, false, PendingTool{"AskUserQuestion", ago(5)}),
         0,
         {std::nullopt, true},
         AgentState::waiting},
        {"gone: subagents and background tasks went with it",
         withBackground(session(5, true)),
         2,
         {std::nullopt, true},
         AgentState::waiting},
        {"gone: idle after 15 quiet minutes", session(1000, false, bash), 0, {std::nullopt, true}, AgentState::idle},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.parsed, c.subagents, kNow, c.evidence), c.expected) << c.name;

    // makeAgent drops the pending tool's name and zeroes the subagent count when the tool has
    // gone, even with two subagents passed in.
    const AgentSnapshot gone = makeAgent(session(400, false, bash), 2, kNow, {std::nullopt, true});
    EXPECT_FALSE(gone.currentTool);
    EXPECT_EQ(gone.subagents, 0);
}

TEST(MakeAgent, FieldsAndRecentCallWindow) {
    ParsedSession p = session(10, false, PendingTool{"Edit", ago(10)});
    p.id = "7f3c";
    p.cwd = "/nonexistent-zz/src/shop";
    p.branch = "main";
    // Exactly 60 s ago falls outside the < 60 s window; 5 s in the future has a negative age and
    // counts; 3000 s ago does not.
    p.toolCallTimes = {ago(60), ago(59.9), ago(10), kNow + Seconds(5), ago(3000)};
    AgentSnapshot a = makeAgent(p, 3, kNow);
    EXPECT_EQ(a.id, "claude:7f3c");
    EXPECT_EQ(a.project, "shop");
    EXPECT_EQ(a.branch, "main");
    EXPECT_EQ(a.currentTool, "Edit");
    EXPECT_EQ(a.recentToolCalls, 3);  // 59.9 s, 10 s and the future one
    EXPECT_EQ(a.totalToolCalls, 5);
    EXPECT_EQ(a.lastToolCallAt, kNow + Seconds(5));
    EXPECT_EQ(a.subagents, 3);
    // The pending Edit is only 10 s quiet, far from stuck, so the agent works.
    EXPECT_EQ(a.state, AgentState::working);
    // Only the source changes, which changes the key's prefix; with no calls, lastToolCallAt stays
    // empty.
    p.source = AgentSource::codex;
    p.toolCallTimes.clear();
    a = makeAgent(p, 0, kNow);
    EXPECT_EQ(a.id, "codex:7f3c");
    EXPECT_FALSE(a.lastToolCallAt);
}

}  // namespace
}  // namespace zivav
