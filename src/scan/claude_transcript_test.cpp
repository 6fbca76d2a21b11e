/*
 * Checks the transcript parser by writing JSON-lines transcripts into a temporary home and reading
 * back the ParsedSession that parseClaudeTranscript returns, with separate unit tests for textOf
 * and matchIDs. Records come from the support helpers (claudeUserText, claudeAssistant,
 * claudeToolResults and others), each stamped from a ClaudeLine template whose cwd, branch and
 * sidechain flag a test can vary. Every time is a fixed offset from one base instant, so expected
 * times compare exactly. The cases cover pending calls, how turns end, background tasks, malformed
 * lines, and the tail window and its widening.
 */
#include "scan/claude_transcript.hpp"

#include <gtest/gtest.h>

#include "scan/json_lines.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace zivav::testing;

// Base instant for every record. Tests only use offsets from it, so its value matters only in that
// all records share it.
const TimePoint t0 = fromUnixSeconds(1785000000.0);
// at(2) is t0 plus 2 seconds. Expectations use the same helper, so a record written at(2) must
// come back as exactly at(2).
TimePoint at(double s) {
    return t0 + Seconds(s);
}

// Each test gets a fresh TempHome and a default ClaudeLine l_. Tests copy l_ or change its fields
// when they need records from another directory, branch or sidechain.
class ClaudeTranscript : public ::testing::Test {
  protected:
    std::optional<ParsedSession> parse(const std::string& lines) {
        return parseClaudeTranscript(home_.write(".claude/projects/-p/7f3c.jsonl", lines));
    }
    TempHome home_;
    ClaudeLine l_;
};

// A call stays pending from its assistant record until a result with the same id arrives. After
// that, an end_turn stop reason closes the turn.
TEST_F(ClaudeTranscript, ToolCallIsPendingUntilItsResult) {
    std::string lines = claudeUserText(l_, at(0), "run the tests") +
                        claudeAssistant(l_, at(1), {{"toolu_1", "Bash"}}, "tool_use", "thinking...");
    auto s = parse(lines);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "7f3c");
    EXPECT_EQ(s->source, AgentSource::claude);
    EXPECT_EQ(s->cwd, l_.cwd);
    EXPECT_EQ(s->branch, "main");
    // PendingTool holds the call's name and the time of the record that made it. toolCallTimes
    // holds one entry per call.
    EXPECT_EQ(s->pending, (PendingTool{"Bash", at(1)}));
    EXPECT_FALSE(s->turnEnded);
    EXPECT_EQ(s->toolCallTimes, std::vector<TimePoint>{at(1)});
    EXPECT_EQ(s->lastActivity, at(1));

    // The result's id matches toolu_1, so pending clears, and lastActivity moves from at(1) to the
    // result's at(2).
    lines += claudeToolResults(l_, at(2), {{"toolu_1", "ok"}});
    s = parse(lines);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->pending);
    EXPECT_EQ(s->lastActivity, at(2));

    lines += claudeAssistant(l_, at(3), {}, "end_turn");
    s = parse(lines);
    EXPECT_TRUE(s->turnEnded);
}

// Calls a (at 1), b and c (both at 5) are made, and only c is answered. Pending is b, the later of
// the two still open, not a. toolCallTimes counts all three calls, answered or not.
TEST_F(ClaudeTranscript, LaterOfTwoOutstandingCallsIsPending) {
    auto s = parse(claudeAssistant(l_, at(1), {{"a", "Read"}}, "tool_use") +
                   claudeAssistant(l_, at(5), {{"b", "AskUserQuestion"}, {"c", "Grep"}}, "tool_use") +
                   claudeToolResults(l_, at(6), {{"c", "done"}}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pending, (PendingTool{"AskUserQuestion", at(5)}));
    EXPECT_EQ(s->toolCallTimes.size(), 3u);
}

// Of three tool_use elements, one has a numeric id and one has no id; neither is counted. Only the
// one with the string id "x" is counted, and because it has no name it is reported with the name
// "tool".
TEST_F(ClaudeTranscript, ToolUseElementsNeedAStringID) {
    std::string line = R"({"type":"assistant","timestamp":"2026-07-25T11:20:04Z","message":{"content":[)"
                       R"({"type":"tool_use","id":7,"name":"Bash"},{"type":"tool_use","name":"Bash"},)"
                       R"({"type":"tool_use","id":"x"}],"stop_reason":"tool_use"}})"
                       "\n";
    auto s = parse(line);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->toolCallTimes.size(), 1u);
    EXPECT_EQ(s->pending->name, "tool");
}

// A file holding only a system record gives no session. turn_duration before any message leaves
// the turn open, while stop_hook_summary after a message ends it. Neither kind of system record
// moves lastActivity.
TEST_F(ClaudeTranscript, TurnEndsOnSystemRecordsOnlyAfterAMessage) {
    EXPECT_FALSE(parse(claudeSystem(l_, at(0), "turn_duration")));
    std::string lines = claudeSystem(l_, at(0), "turn_duration") + claudeUserText(l_, at(1), "hi");
    EXPECT_FALSE(parse(lines)->turnEnded);
    lines += claudeSystem(l_, at(2), "stop_hook_summary");
    auto s = parse(lines);
    EXPECT_TRUE(s->turnEnded);
    EXPECT_EQ(s->lastActivity, at(1));  // system records never move activity
    // Setting sidechain on l_ marks only the system record that follows as a sidechain record. The
    // user text is built from a fresh ClaudeLine, so the session still exists, but the sidechain
    // record does not end its turn.
    l_.sidechain = true;
    EXPECT_FALSE(
        parse(claudeUserText(ClaudeLine{}, at(1), "hi") + claudeSystem(l_, at(2), "turn_duration"))->turnEnded);
    l_.sidechain = false;
    // A compact_boundary followed by a new user text leaves the turn open: the later message
    // reopens it.
    EXPECT_FALSE(
        parse(lines + claudeSystem(l_, at(3), "compact_boundary") + claudeUserText(l_, at(4), "more"))->turnEnded);
    // Stop reasons other than end_turn and stop_sequence leave the turn open.
    EXPECT_TRUE(parse(claudeAssistant(l_, at(1), {}, "stop_sequence"))->turnEnded);
    // Among the stop reasons shown, only end_turn and stop_sequence end the turn; max_tokens and
    // an empty reason leave it open.
    EXPECT_FALSE(parse(claudeAssistant(l_, at(1), {}, "max_tokens"))->turnEnded);
    EXPECT_FALSE(parse(claudeAssistant(l_, at(1), {}, ""))->turnEnded);
}

// Each of these gives nullopt: an empty file, only system and queue records, only sidechain
// messages, a user record whose timestamp uses a space instead of the expected format, and a file
// that does not exist.
TEST_F(ClaudeTranscript, NoUsableConversationGivesNothing) {
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(parse(claudeSystem(l_, at(0), "turn_duration") +
                       claudeQueueOperation(l_, at(1), taskNotification("b1", "completed"))));
    ClaudeLine side = l_;
    side.sidechain = true;
    EXPECT_FALSE(parse(claudeUserText(side, at(0), "x") + claudeAssistant(side, at(1), {}, "end_turn")));
    EXPECT_FALSE(parse(R"({"type":"user","timestamp":"2025-06-01 09:30:12","cwd":"/x","message":{"content":"x"}})"
                       "\n"));
    EXPECT_FALSE(parseClaudeTranscript(home_.path() + "/missing.jsonl"));
}

// The third user record carries no cwd or branch, the system record's values are ignored, and the
// record whose timestamp is "bad" is dropped. So the values set by `other` at(1) are the ones that
// remain.
TEST_F(ClaudeTranscript, CwdAndBranchComeFromTheLastMessageCarryingThem) {
    ClaudeLine other = l_;
    other.cwd = "/srv/other";
    other.branch = "fix";
    std::string lines = claudeUserText(l_, at(0), "a") + claudeUserText(other, at(1), "b") +
                        R"({"type":"user","timestamp":"2026-07-25T11:20:04Z","message":{"content":"c"}})"
                        "\n" +
                        R"({"type":"system","subtype":"turn_duration","cwd":"/sys","gitBranch":"sys"})"
                        "\n" +
                        R"({"type":"user","timestamp":"bad","cwd":"/bad","message":{"content":"c"}})"
                        "\n";
    auto s = parse(lines);
    EXPECT_EQ(s->cwd, "/srv/other");
    EXPECT_EQ(s->branch, "fix");
}

// A launch phrase in a tool result yields the task id b7k2. It is recorded at the time of the
// result record, not of the call.
TEST_F(ClaudeTranscript, BackgroundTasksLaunchAndEnd) {
    const std::string launch = "Command running in background with ID: b7k2. Output is being written to: /tmp/x";
    auto s = parse(claudeAssistant(l_, at(0), {{"t1", "Bash"}}, "tool_use") +
                   claudeToolResults(l_, at(1), {{"t1", launch}}));
    EXPECT_EQ(s->background, (std::map<std::string, TimePoint>{{"b7k2", at(1)}}));

    // Finished by a later queue operation: status on a later line than the task id.
    s = parse(claudeToolResults(l_, at(1), {{"t1", launch}}) +
              claudeQueueOperation(l_, at(2), taskNotification("b7k2", "completed")));
    // The queue notice carries the id and a completed status, and it ends the task launched before
    // it.
    EXPECT_TRUE(s->background.empty());
    // A running status does not end it.
    s = parse(claudeToolResults(l_, at(1), {{"t1", launch}}) +
              claudeQueueOperation(l_, at(2), taskNotification("b7k2", "running")));
    // A notice with status running matches no ending, so the task stays.
    EXPECT_EQ(s->background.size(), 1u);
    // Stopped, even when the stop is recorded before the launch.
    s = parse(claudeToolResults(l_, at(0), {{"t0", "Successfully stopped task: b7k2 (sleep 10)"}}) +
              claudeToolResults(l_, at(1), {{"t1", launch}}));
    // The stop message comes first in the file and the launch comes after, yet the task is still
    // gone. Ended ids are applied whatever their order relative to the launch.
    EXPECT_TRUE(s->background.empty());
    // A plain-text user message can end it too.
    s = parse(claudeToolResults(l_, at(1), {{"t1", launch}}) +
              claudeUserText(l_, at(2), taskNotification("b7k2", "killed")));
    EXPECT_TRUE(s->background.empty());
}

// "Async agent launched successfully." counts only when a line break comes before agentId, so a2
// (same line) is not launched. "moved to the background (ID:m3)" counts even without a space after
// the colon.
TEST_F(ClaudeTranscript, AsyncAgentLaunchNeedsItsLineBreak) {
    auto s =
        parse(claudeToolResults(l_, at(1), {{"t", "Async agent launched successfully.\n   agentId: a1 (use it)"}}) +
              claudeToolResults(l_, at(2), {{"u", "Async agent launched successfully. agentId: a2"}}) +
              claudeToolResults(l_, at(3), {{"v", "Task moved to the background (ID:m3)"}}));
    EXPECT_EQ(s->background, (std::map<std::string, TimePoint>{{"a1", at(1)}, {"m3", at(3)}}));
}

// textOf keeps a plain string as it is and joins the "text" members of a list of objects with line
// feeds, skipping objects without text such as the image. A list holding a non-object, a
// non-string text, a number or null all give an empty string.
TEST(TextOf, JoinsTextPartsOfObjectListsOnly) {
    simdjson::dom::parser parser;
    const std::pair<const char*, const char*> cases[] = {
        {R"("plain")", "plain"},
        {R"([{"type":"text","text":"running in background"},{"type":"image"},{"text":"with ID: q9"}])",
         "running in background\nwith ID: q9"},
        {R"([{"text":"a"},"b"])", ""},
        {R"([{"text":1}])", ""},
        {"42", ""},
        {"null", ""},
    };
    for (auto [json, text] : cases) {
        // Fresh storage for each case, because the returned view may point into it and must stay
        // valid through the comparison.
        std::string storage;
        EXPECT_EQ(textOf(parser.parse(std::string_view(json)), storage), text) << json;
    }
}

// With anyGroup, each match contributes whichever capture group took part, so the two launch
// phrasings give x1 and y2. For finish, group 1 collects ids even across a line break, while group
// 2 returns the status text instead.
TEST(MatchIDs, GroupsAndPreFilter) {
    EXPECT_EQ(matchIDs(TaskPattern::launch, "running in background with ID: x1 and moved to the background (ID: y2)", 0,
                       true),
              (std::vector<std::string>{"x1", "y2"}));
    EXPECT_EQ(matchIDs(TaskPattern::finish,
                       "<task-id>t1</task-id><status>failed</status><task-id>t2</task-id>\n<status>stopped</status>", 1,
                       false),
              (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(matchIDs(TaskPattern::finish, "<task-id>t1</task-id><status>completed</status>", 2, false),
              (std::vector<std::string>{"completed"}));
    EXPECT_EQ(matchIDs(TaskPattern::stop, "Successfully stopped task:z3", 1, true), (std::vector<std::string>{"z3"}));
    // Without any of the pre-filter words the pattern is never run.
    EXPECT_TRUE(matchIDs(TaskPattern::launch, "running in background with id: x1", 0, true).empty());
}

// Hostile lines: each is surrounded by good records, which must still count.
TEST_F(ClaudeTranscript, BadLinesAreSkippedAndTheRestStillCounts) {
    // 10 MiB of text, far beyond the tail. The deep case nests 100000 brackets.
    const std::string huge(10 * 1024 * 1024, 'a');
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Each case pairs a label with one malformed or oversized line; the label appears in failure
    // messages.
    const std::pair<const char*, std::string> cases[] = {
        {"truncated",
         R"({"type":"assistant","timestamp":"2026-07-25T11:20:04Z","message":{"content":[{"type":"tool_use")"},
        {"invalid utf-8", "{\"type\":\"user\",\"timestamp\":\"2026-07-25T11:20:04Z\",\"cwd\":\"\xc3\x28\"}"},
        {"nul bytes", std::string("{\"type\":\"user\",\0\"x\":1}", 22)},
        {"deep nesting", "{\"type\":\"user\",\"message\":" + deep + "}"},
        {"deep object", std::string(5000, '{')},
        {"non-object", "[\"type\",\"user\"]"},
        {"number", "12345"},
        {"type not string", R"({"type":7,"timestamp":"2026-07-25T11:20:04Z"})"},
        {"wrong types",
         R"({"type":"user","timestamp":"2026-07-25T11:20:04Z","isSidechain":"yes","cwd":5,"gitBranch":[],"message":{"content":{"type":"tool_result"}}})"},
        {"wrong types 2",
         R"({"type":"assistant","timestamp":"2026-07-25T11:20:04Z","message":{"content":[{"type":"tool_use","id":"z","name":{}}],"stop_reason":1}})"},
        {"content list mixed",
         R"({"type":"user","timestamp":"2026-07-25T11:20:04Z","message":{"content":[{"type":"tool_result","tool_use_id":"t1"},3]}})"},
        {"message not object", R"({"type":"assistant","timestamp":"2026-07-25T11:20:04Z","message":"hi"})"},
        {"timestamp object", R"({"type":"user","timestamp":{"s":1},"message":{"content":"x"}})"},
        {"timestamp garbage", R"({"type":"user","timestamp":"2026-07-25T11:20:04+99:00","message":{"content":"x"}})"},
        {"queue content list",
         R"({"type":"queue-operation","content":["<task-id>b7k2</task-id><status>completed</status>"]})"},
        {"huge tool result",
         "{\"type\":\"user\",\"timestamp\":\"2026-07-25T11:20:04Z\",\"message\":{\"content\":[{\"type\":\"tool_"
         "result\",\"tool_use_id\":\"zz\",\"content\":\"" +
             huge + "\"}]}}"},
        {"long line", "{\"type\":\"user\",\"x\":\"" + std::string(800 * 1024, 'b') + "\"}"},
        {"lone surrogate", R"({"type":"user","timestamp":"2026-07-25T11:20:04Z","cwd":"\ud800"})"},
    };
    // Each bad line sits between good records: a Bash call and a launch before it, an Edit call
    // after it. The Edit call must still be pending at(3) and the cwd must still come from l_.
    for (const auto& [name, bad] : cases) {
        std::string lines = claudeAssistant(l_, at(1), {{"t1", "Bash"}}, "tool_use") +
                            claudeToolResults(l_, at(2), {{"t0", "running in background with ID: b7k2"}}) + bad + "\n" +
                            claudeAssistant(l_, at(3), {{"t2", "Edit"}}, "tool_use");
        auto s = parse(lines);
        ASSERT_TRUE(s) << name;
        EXPECT_EQ(s->lastActivity, at(3)) << name;
        EXPECT_EQ(s->pending, (PendingTool{"Edit", at(3)})) << name;
        // A line longer than the tail pushes the launch before it out of what is read.
        EXPECT_EQ(s->background.size(), bad.size() < kTailBytes ? 1u : 0u) << name;
        EXPECT_EQ(s->cwd, l_.cwd) << name;
    }
}

// The result holds an unpaired surrogate escape and an integer too large for 64 bits. The test
// requires that it still clears the pending call and moves activity to at(2).
TEST_F(ClaudeTranscript, AResultTheFastParserRefusesStillEndsItsCall) {
    // Output cut in the middle of an emoji, and a size beyond 64 bits.
    std::string result = claudeToolResults(l_, at(2), {{"toolu_1", "almost done CUT"}});
    // Swaps the marker for an escaped high surrogate with no low surrogate after it.
    result.replace(result.find("CUT"), 3, "\\ud83d");
    // Inserts, before the record's last closing brace, a toolUseResult whose bytes value has 24
    // digits.
    result.insert(result.rfind('}'), R"(,"toolUseResult":{"bytes":123456789012345678901234})");
    auto s = parse(claudeAssistant(l_, at(1), {{"toolu_1", "Bash"}}, "tool_use") + result);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->pending);
    EXPECT_EQ(s->lastActivity, at(2));
}

// The last record is an 800 KiB result. The call it answers must still count once and be cleared,
// and activity must come from the result.
TEST_F(ClaudeTranscript, ALastRecordLongerThanTheTailKeepsTheAgent) {
    auto s = parse(claudeUserText(l_, at(0), "read the log") +
                   claudeAssistant(l_, at(1), {{"toolu_1", "Read"}}, "tool_use") +
                   claudeToolResults(l_, at(2), {{"toolu_1", filler(800 * 1024, 7)}}));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->pending);
    EXPECT_EQ(s->toolCallTimes, std::vector<TimePoint>{at(1)});
    EXPECT_EQ(s->lastActivity, at(2));
}

// A huge last message and then small records that are no message: the
// window is widened until it holds the message, so the agent stays.
TEST_F(ClaudeTranscript, AHugeLastMessageBeforeSmallRecordsKeepsTheAgent) {
    // None of these followers is a message. Two copies after the huge result leave the plain tail
    // with no message, which forces the window to widen.
    const std::pair<const char*, std::string> followers[] = {
        {"hook attachment", claudeAttachment(l_, at(3))},
        {"file-history snapshot", claudeFileHistorySnapshot(at(3))},
        {"progress", claudeProgress(l_, at(3), "hook_progress", "toolu_2")},
        {"queue notice", claudeQueueOperation(l_, at(3), "ls")},
    };
    // Two sizes, 800 KiB and 3 MiB, so the widening is exercised for each follower at both.
    for (std::size_t size : {std::size_t{800} * 1024, std::size_t{3} * 1024 * 1024}) {
        for (const auto& [name, follower] : followers) {
            auto s = parse(claudeUserText(l_, at(0), "read the log") +
                           claudeAssistant(l_, at(1), {{"toolu_1", "Read"}}, "tool_use") +
                           claudeToolResults(l_, at(2), {{"toolu_1", filler(size, 7)}}) + follower + follower);
            ASSERT_TRUE(s) << name << " " << size;
            EXPECT_EQ(s->lastActivity, at(2)) << name;
            EXPECT_FALSE(s->pending) << name;
            // Only followers and the result come after the user text, so nothing ends the turn.
            EXPECT_FALSE(s->turnEnded) << name;
            // Only the widened window counts: the call before the result is in it, once.
            EXPECT_EQ(s->toolCallTimes, std::vector<TimePoint>{at(1)}) << name;
        }
    }
    // A window that already holds a message is never widened.
    auto s = parse(claudeAssistant(l_, at(1), {{"toolu_1", "Read"}}, "tool_use") +
                   claudeToolResults(l_, at(2), {{"toolu_1", filler(800 * 1024, 7)}}) +
                   claudeUserText(l_, at(3), "next") + claudeAttachment(l_, at(4)));
    ASSERT_TRUE(s);
    // The user text at(3) already anchors the window, so it is not widened back to the call at(1).
    // The call therefore goes uncounted, and activity is at(3).
    EXPECT_TRUE(s->toolCallTimes.empty());
    EXPECT_EQ(s->lastActivity, at(3));
}

// For each progress kind, progress records of toolu_1 are kept with its pending call, and progress
// of another id is ignored.
TEST_F(ClaudeTranscript, ProgressOfARunningCallIsKeptWithTheCall) {
    for (const char* kind : {"bash_progress", "agent_progress", "hook_progress"}) {
        std::string lines = claudeAssistant(l_, at(1), {{"toolu_1", "Bash"}}, "tool_use") +
                            claudeProgress(l_, at(100), kind, "toolu_1") +
                            claudeProgress(l_, at(200), kind, "toolu_1") +
                            claudeProgress(l_, at(300), kind, "toolu_other");  // another call's
        auto s = parse(lines);
        ASSERT_TRUE(s) << kind;
        // The third field is the time of the call's latest progress, at(200), not at(300), which
        // belongs to toolu_other.
        EXPECT_EQ(s->pending, (PendingTool{"Bash", at(1), at(200)})) << kind;
        // Progress records never move lastActivity, which stays at the call's at(1).
        EXPECT_EQ(s->lastActivity, at(1)) << kind;  // progress is no message
        // The call's result ends it, progress and all.
        s = parse(lines + claudeToolResults(l_, at(301), {{"toolu_1", "ok"}}));
        EXPECT_FALSE(s->pending) << kind;
    }
    // Progress alone is no conversation.
    EXPECT_FALSE(parse(claudeProgress(l_, at(1), "bash_progress", "toolu_1")));
}

// Each case gives a transcript with the expected turnEnded and whether a call is still pending.
TEST_F(ClaudeTranscript, AnInterruptEndsTheTurnAndACompactionSummaryOpensNone) {
    const std::string call =
        claudeUserText(l_, at(0), "deploy") + claudeAssistant(l_, at(1), {{"toolu_1", "Bash"}}, "tool_use");
    struct Case {
        const char* name;
        std::string lines;
        bool turnEnded;
        bool pending;
    };
    // An interrupt marker ends the turn and clears the pending call only when it is the whole user
    // text, not when it is quoted inside a message, and a later user text reopens the turn. A
    // compaction summary keeps whatever state the turn had before it, and one that opens a file
    // counts as an ended turn.
    const Case cases[] = {
        {"Escape during a call", call + claudeUserParts(l_, at(2), "[Request interrupted by user for tool use]"), true,
         false},
        {"refused call",
         call + claudeToolResults(l_, at(2), {{"toolu_1", "The user doesn't want to proceed with this tool use."}}) +
             claudeUserParts(l_, at(2), "[Request interrupted by user for tool use]"),
         true, false},
        {"Escape while it writes",
         claudeUserText(l_, at(0), "go") + claudeUserParts(l_, at(2), "[Request interrupted by user]"), true, false},
        {"as a plain string",
         claudeUserText(l_, at(0), "go") + claudeUserText(l_, at(2), "[Request interrupted by user]"), true, false},
        {"the words inside a message", claudeUserText(l_, at(0), "what does [Request interrupted by user] mean?"),
         false, false},
        {"a new message after it",
         call + claudeUserParts(l_, at(2), "[Request interrupted by user]") + claudeUserText(l_, at(3), "go on"), false,
         false},
        {"summary after a finished turn",
         claudeUserText(l_, at(0), "go") + claudeAssistant(l_, at(1), {}, "end_turn") +
             claudeSystem(l_, at(2), "compact_boundary") + claudeCompactSummary(l_, at(3)),
         true, false},
        {"summary in the middle of a turn",
         call + claudeToolResults(l_, at(2), {{"toolu_1", "ok"}}) + claudeSystem(l_, at(3), "compact_boundary") +
             claudeCompactSummary(l_, at(4)),
         false, false},
        {"summary first in a new file", claudeSystem(l_, at(3), "compact_boundary") + claudeCompactSummary(l_, at(4)),
         true, false},
    };
    for (const auto& c : cases) {
        auto s = parse(c.lines);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->turnEnded, c.turnEnded) << c.name;
        EXPECT_EQ(s->pending.has_value(), c.pending) << c.name;
    }
}

// An old call at the start, then 25 results of 40 KiB each (1,024,000 bytes before record
// overhead), which the assertion requires to exceed kTailBytes.
TEST_F(ClaudeTranscript, OnlyTheTailOfALongFileCounts) {
    std::string lines = claudeAssistant(l_, at(0), {{"old", "Bash"}}, "tool_use");
    const std::string bulk = filler(40 * 1024, 1);
    for (int i = 0; i < 25; ++i) lines += claudeToolResults(l_, at(1 + i), {{"x", bulk}});
    lines += claudeAssistant(l_, at(30), {}, "end_turn");
    ASSERT_GT(lines.size(), kTailBytes);
    auto s = parse(lines);
    ASSERT_TRUE(s);
    // The old call lies before the tail, so it is neither counted in toolCallTimes nor pending.
    EXPECT_TRUE(s->toolCallTimes.empty());  // the old call is outside the tail
    EXPECT_FALSE(s->pending);
}

}  // namespace
}  // namespace zivav
