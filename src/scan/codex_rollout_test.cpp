/*
 * Tests parseCodexRollout end to end: each case writes rollout lines built by the record helpers
 * to one fixed path in a temporary home and parses it. The fixture's CodexMeta persists across
 * parse calls within a test, so later parses of the same path reuse the first parse's metadata,
 * which several cases depend on. Times are offsets in seconds from t0, so at(3) is three seconds
 * after it.
 */
#include "scan/codex_rollout.hpp"

#include <gtest/gtest.h>

#include "scan/json_lines.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace zivav::testing;

// A fixed base instant; tests compare times only through offsets from it.
const TimePoint t0 = fromUnixSeconds(1785000000.0);
TimePoint at(double s) {
    return t0 + Seconds(s);
}

class CodexRollout : public ::testing::Test {
  protected:
    // Its file name is the id expected for a session whose first line gives none.
    static constexpr const char* kRel = ".codex/sessions/2026/07/25/rollout-2026-07-25T12-18-30-019b.jsonl";
    // Each call overwrites the same file but shares meta_, so first-line facts from an earlier
    // call still apply.
    std::optional<ParsedSession> parse(const std::string& lines) {
        return parseCodexRollout(home_.write(kRel, lines), meta_);
    }
    // A first line carrying an id, a folder and a start at offset zero.
    std::string meta() const { return codexSessionMeta(at(0), "019b64e5", "/srv/shop"); }
    TempHome home_;
    CodexMeta meta_;
};

// A started turn with one unanswered shell call: id, folder and start come from the first line,
// and no branch is set.
TEST_F(CodexRollout, TurnsAndCalls) {
    std::string lines = meta() + codexTurnContext(at(1), "/srv/shop") + codexEvent(at(2), "task_started") +
                        codexCall(at(3), "c1", "shell");
    auto s = parse(lines);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "019b64e5");
    EXPECT_EQ(s->source, AgentSource::codex);
    EXPECT_EQ(s->cwd, "/srv/shop");
    EXPECT_FALSE(s->branch);
    EXPECT_EQ(s->startedAt, at(0));
    EXPECT_EQ(s->pending, (PendingTool{"shell", at(3)}));
    // task_started with no matching end leaves the turn open.
    EXPECT_FALSE(s->turnEnded);
    EXPECT_EQ(s->toolCallTimes, std::vector<TimePoint>{at(3)});

    // Output for c1 clears the pending call, and last activity moves to its time, 4 s.
    auto out = parse(lines + codexOutput(at(4), "c1", "a.txt"));
    EXPECT_FALSE(out->pending);
    EXPECT_FALSE(out->turnEnded);
    EXPECT_EQ(out->lastActivity, at(4));

    // Codex reads turn_started and turn_complete as the task_* events.
    auto started = parse(meta() + codexEvent(at(1), "turn_started"));
    EXPECT_FALSE(started->turnEnded);
    EXPECT_EQ(started->lastActivity, at(1));
    // Each of the three end names closes the turn and clears the pending call.
    for (const char* end : {"task_complete", "turn_complete", "turn_aborted"}) {
        auto done = parse(lines + codexEvent(at(5), end));
        EXPECT_FALSE(done->pending) << end;
        EXPECT_TRUE(done->turnEnded) << end;
    }
    // Periodic status events do not count as activity.
    EXPECT_EQ(parse(lines + codexEvent(at(9), "token_count"))->lastActivity, at(3));
}

// Only a token_count and a turn_context follow the 900 KiB output, and neither sets last activity,
// so last activity stays at the output's 3 s while the folder still follows the trailing
// turn_context.
TEST_F(CodexRollout, AHugeLastOutputBeforeStatusEventsKeepsTheSession) {
    auto s = parse(meta() + codexEvent(at(1), "task_started") + codexCall(at(2), "c1", "shell") +
                   codexOutput(at(3), "c1", filler(900 * 1024, 3)) + codexEvent(at(4), "token_count") +
                   codexTurnContext(at(5), "/srv/other"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->lastActivity, at(3));
    EXPECT_FALSE(s->pending);
    EXPECT_FALSE(s->turnEnded);
    EXPECT_EQ(s->cwd, "/srv/other");
    EXPECT_EQ(s->toolCallTimes, std::vector<TimePoint>{at(2)});
}

// A context and a status event alone give no activity, so no session; an empty file gives none
// either.
TEST_F(CodexRollout, NoCountedRecordMeansNoSession) {
    EXPECT_FALSE(parse(meta() + codexTurnContext(at(1), "/x") + codexEvent(at(2), "token_count")));
    EXPECT_FALSE(parse(""));
}

// noName has a call_id but no name, so it is pending as "tool". noID lacks call_id, so it counts
// as activity without adding a call time; hence one call time, and last activity at noID's
// timestamp.
TEST_F(CodexRollout, CallsWithoutNameOrCallID) {
    std::string noName =
        R"({"timestamp":"2026-07-25T12:21:59Z","type":"response_item","payload":{"type":"custom_tool_call","call_id":"k"}})"
        "\n";
    std::string noID =
        R"({"timestamp":"2026-07-25T12:22:30Z","type":"response_item","payload":{"type":"function_call","name":"shell"}})"
        "\n";
    auto s = parse(meta() + codexEvent(at(1), "task_started") + noName + noID);
    EXPECT_EQ(s->pending->name, "tool");
    EXPECT_EQ(s->toolCallTimes.size(), 1u);
    EXPECT_EQ(s->lastActivity, *parseTimestamp(std::string_view("2026-07-25T12:22:30Z")));
}

// Calls at 1 s, 5 s and 3 s stay open; the one at 5 s is reported although the call at 3 s comes
// later in the file.
TEST_F(CodexRollout, LaterOfTwoPendingCalls) {
    auto s = parse(meta() + codexCall(at(1), "a", "shell") + codexCall(at(5), "b", "apply_patch", "custom_tool_call") +
                   codexCall(at(3), "c", "read"));
    EXPECT_EQ(s->pending, (PendingTool{"apply_patch", at(5)}));
    // No task_started in the tail: the turn counts as ended.
    EXPECT_TRUE(s->turnEnded);
}

// Because this payload is a string, no id, cwd or originator can be read: the id falls back to the
// file name, there is no folder, and the start is that record's own timestamp.
TEST_F(CodexRollout, FirstLineIsReadOnceAndItsGapsFallBack) {
    auto s = parse(R"({"timestamp":"2026-07-25T12:18:30Z","type":"session_meta","payload":"none"})"
                   "\n" +
                   codexCall(at(1), "a", "shell"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "rollout-2026-07-25T12-18-30-019b.jsonl");
    EXPECT_FALSE(s->cwd);
    EXPECT_EQ(s->startedAt, *parseTimestamp(std::string_view("2026-07-25T12:18:30Z")));
    // The cached entry stays, even after the first line changes.
    auto again = parse(meta() + codexCall(at(1), "a", "shell"));
    // The second parse writes a full first line, yet the cached entry still supplies the fallback
    // id.
    EXPECT_EQ(again->id, "rollout-2026-07-25T12-18-30-019b.jsonl");
    EXPECT_EQ(meta_.size(), 1u);
}

// A non-JSON first line caches nothing, so the start falls back to the only activity, at 7 s.
TEST_F(CodexRollout, UnreadableFirstLineMakesNoEntryAndStartsAtLastActivity) {
    auto s = parse("not json\n" + codexCall(at(7), "a", "shell"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(meta_.empty());
    EXPECT_EQ(s->startedAt, at(7));
    EXPECT_EQ(s->id, "rollout-2026-07-25T12-18-30-019b.jsonl");
}

// The later turn_context with a numeric cwd is skipped, so the earlier /srv/other stands.
TEST_F(CodexRollout, TurnContextMovesTheWorkingDirectory) {
    auto s = parse(meta() + codexCall(at(1), "a", "shell") + codexTurnContext(at(2), "/srv/other") +
                   R"({"timestamp":"2026-07-25T12:22:30Z","type":"turn_context","payload":{"cwd":9}})"
                   "\n");
    EXPECT_EQ(s->cwd, "/srv/other");
}

// A numeric timestamp, a space-separated string that parseTimestamp rejects, and a missing
// timestamp are all skipped: the turn stays open, no call is counted, and last activity stays at 1
// s.
TEST_F(CodexRollout, RecordsWithoutAUsableTimestampAreSkipped) {
    auto s = parse(
        meta() + codexEvent(at(1), "task_started") +
        R"({"timestamp":5,"type":"event_msg","payload":{"type":"task_complete"}})"
        "\n" +
        R"({"timestamp":"2026-07-25 12:22:30","type":"response_item","payload":{"type":"function_call","call_id":"z"}})"
        "\n" +
        R"({"type":"event_msg","payload":{"type":"task_complete"}})"
        "\n");
    EXPECT_FALSE(s->turnEnded);
    EXPECT_TRUE(s->toolCallTimes.empty());
    EXPECT_EQ(s->lastActivity, at(1));
}

// Twenty 50 KiB outputs push the old call out of the tail that is read, leaving only the call at
// 40 s.
TEST_F(CodexRollout, OnlyCallsInTheTailCount) {
    std::string lines = meta() + codexCall(at(1), "old", "shell");
    const std::string bulk = filler(50 * 1024, 3);
    for (int i = 0; i < 20; ++i) lines += codexOutput(at(2 + i), "x", bulk);
    lines += codexCall(at(40), "new", "shell");
    auto s = parse(lines);
    EXPECT_EQ(s->toolCallTimes, std::vector<TimePoint>{at(40)});
    EXPECT_EQ(s->id, "019b64e5");  // the first line is still read for identity
}

}  // namespace
}  // namespace zivav
