// pi and Qwen Code: each reader on files the real tools wrote in the lab
// (tests/data/agents), read line by line as the moments came, and on the
// shapes the lab did not reach.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scan/pi_session.hpp"
#include "scan/qwen_chat.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace zivav::testing;

// The first `count` lines of a file the lab captured (all of them for 0).
std::string linesOf(const std::string& fixture, std::size_t count = 0) {
    std::ifstream in(std::string(ZIVAV_VECTORS_DIR) + "/agents/" + fixture);
    std::string text, line;
    for (std::size_t n = 0; std::getline(in, line) && (count == 0 || n < count); ++n) text += line + "\n";
    EXPECT_FALSE(text.empty()) << fixture;
    return text;
}

struct Moment {
    const char* name;
    std::size_t lines;
    bool turnEnded;
    const char* pending;  // the call in flight, or null
    std::size_t calls;
};

std::optional<ParsedSession> pi(const TempHome& home, const std::string& text) {
    return parsePiSession(
        home.write(".pi/agent/sessions/--home-ana-src-shop--/2026-12-14T05-38-22-609Z_01a2.jsonl", text));
}

std::optional<ParsedSession> qwen(const TempHome& home, const std::string& text) {
    return parseQwenChat(home.write(".qwen/projects/-home-ana-src-shop/chats/7fdfc24e.jsonl", text));
}

void expectMoment(const std::optional<ParsedSession>& parsed, const Moment& m) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->turnEnded, m.turnEnded);
    EXPECT_EQ(parsed->pending ? parsed->pending->name.c_str() : "", std::string(m.pending ? m.pending : ""));
    EXPECT_EQ(parsed->toolCallTimes.size(), m.calls);
}

// pi with an extension that asks before each command: allowed, then refused.
TEST(PiSession, TheMomentsOfASessionAsPiWroteThem) {
    TempHome home;
    const Moment moments[] = {
        {"a prompt waits on the model", 4, false, nullptr, 0},
        {"a call asked for: running, or its approval on screen", 5, false, "bash", 1},
        {"its result goes back to the model", 6, false, nullptr, 1},
        {"the answer ends the turn", 7, true, nullptr, 1},
        {"another call", 9, false, "bash", 2},
        {"refused: the result says so and the model goes on", 10, false, nullptr, 2},
        {"its answer after the refusal", 11, true, nullptr, 2},
    };
    for (const Moment& m : moments) expectMoment(pi(home, linesOf("pi-gate.jsonl", m.lines)), m);
    const auto all = pi(home, linesOf("pi-gate.jsonl"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->source, AgentSource::pi);
    EXPECT_EQ(all->id, "01a2730f-2710-76a1-ac8e-f8282c40ced4");
    EXPECT_EQ(all->cwd, "/home/ana/src/shop");
    EXPECT_EQ(all->startedAt, *parseTimestamp("2026-12-14T05:38:22.609Z"));
    EXPECT_EQ(all->lastActivity, *parseTimestamp("2026-12-14T05:38:40.266Z"));
    EXPECT_EQ(all->turnEndedAt, all->lastActivity);
}

TEST(PiSession, AnInterruptAnErrorAndFilesThatAreNotPis) {
    TempHome home;
    const TimePoint t = *parseTimestamp(isoTime(currentTime()));  // as the files tell it, to the millisecond
    const std::string running = piSessionLine(t - Seconds(9), "s-1", "/home/ana/src/shop") +
                                piMessageLine(t - Seconds(8), R"({"role":"user","content":[]})") +
                                piAssistantLine(t - Seconds(7), "call_1");
    // Esc while the command runs: its result says it was aborted, then an empty aborted message.
    const auto interrupted =
        pi(home, running +
                     piMessageLine(t - Seconds(2), R"({"role":"toolResult","toolCallId":"call_1","isError":true,)"
                                                   R"("content":[{"type":"text","text":"Command aborted"}]})") +
                     piMessageLine(t - Seconds(1), R"({"role":"assistant","content":[],"stopReason":"aborted"})"));
    ASSERT_TRUE(interrupted);
    EXPECT_TRUE(interrupted->turnEnded);
    EXPECT_FALSE(interrupted->pending);
    EXPECT_EQ(interrupted->turnEndedAt, t - Seconds(1));
    // A model call that failed ends the turn with its calls.
    const auto failed =
        pi(home, running + piMessageLine(t, R"({"role":"assistant","content":[],"stopReason":"error"})"));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->turnEnded);
    EXPECT_FALSE(failed->pending);
    // Without pi's header a file is no session of pi's; a header without an id names the file's.
    EXPECT_FALSE(pi(home, piMessageLine(t, R"({"role":"user","content":[]})")));
    EXPECT_FALSE(pi(home, "not json\n"));
    const auto unnamed = pi(home, R"({"type":"session","timestamp":")" + isoTime(t) + "\"}\n");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->id, "01a2");
}

// Qwen Code: a refused command, then a subagent.
TEST(QwenChat, TheMomentsOfASessionAsQwenCodeWroteThem) {
    TempHome home;
    const Moment moments[] = {
        {"a prompt waits on the model", 1, false, nullptr, 0},
        {"a call: running, or its approval on screen", 4, false, "run_shell_command", 1},
        {"refused: cancelled, and the turn is over", 6, true, nullptr, 1},
        {"a prompt for a subagent", 7, false, nullptr, 1},
        {"the subagent runs inside its call", 10, false, "agent", 2},
        {"the subagent done, its result goes back to the model", 13, false, nullptr, 2},
        {"the answer ends the turn", 15, true, nullptr, 2},
    };
    for (const Moment& m : moments) expectMoment(qwen(home, linesOf("qwen-refuse-subagent.jsonl", m.lines)), m);
    const auto subagent = qwen(home, linesOf("qwen-refuse-subagent.jsonl", 11));
    ASSERT_TRUE(subagent);
    EXPECT_EQ(subagent->subagents, 1);
    // Its model calls are its progress: a subagent that works long is no prompt on screen.
    EXPECT_EQ(subagent->pending->progressAt, *parseTimestamp("2026-12-14T05:39:46.710Z"));
    const auto all = qwen(home, linesOf("qwen-refuse-subagent.jsonl"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->source, AgentSource::qwen);
    EXPECT_EQ(all->id, "7fdfc24e-caa3-4c5d-9184-fcdc6b540d40");
    EXPECT_EQ(all->cwd, "/home/ana/src/shop");
    EXPECT_EQ(all->branch, std::nullopt);  // a repository without a commit has no branch yet
    EXPECT_EQ(all->subagents, 0);
    EXPECT_EQ(all->turnEndedAt, *parseTimestamp("2026-12-14T05:39:46.859Z"));
}

TEST(QwenChat, AnInterruptTheBranchAndRecordsOfOtherShapes) {
    TempHome home;
    const TimePoint t = *parseTimestamp(isoTime(currentTime()));  // as the files tell it, to the millisecond
    const std::string running = qwenUserLine(t - Seconds(9), "q-1", "/home/ana/src/shop") +
                                qwenAssistantLine(t - Seconds(8), "q-1", "/home/ana/src/shop", "call_1");
    // Esc while the command runs: cancelled by its response alone, as some versions write it.
    const auto interrupted =
        qwen(home, running + qwenLine(t - Seconds(1), "q-1", "/home/ana/src/shop", "tool_result",
                                      R"(,"message":{"role":"user","parts":[{"functionResponse":{"id":"call_1",)"
                                      R"("name":"run_shell_command","response":{"error":"[Operation Cancelled] )"
                                      R"(Reason: User cancelled tool execution."}}}]})"));
    ASSERT_TRUE(interrupted);
    EXPECT_TRUE(interrupted->turnEnded);
    EXPECT_EQ(interrupted->turnEndedAt, t - Seconds(1));
    EXPECT_EQ(interrupted->branch, "main");
    // Results given back as a user message answer the call and open no turn.
    const auto answered =
        qwen(home, running + qwenAssistantLine(t - Seconds(5), "q-1", "/x") +
                       qwenLine(t - Seconds(4), "q-1", "/x", "user",
                                R"(,"message":{"role":"user","parts":[{"functionResponse":{"id":"call_1"}}]})"));
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->turnEnded);
    EXPECT_FALSE(answered->pending);
    // A model message of neither text nor calls, and records of any other shape, change no turn.
    const auto odd = qwen(home, running + qwenLine(t, "q-1", "/x", "assistant", R"(,"message":{"parts":[]})") +
                                    qwenLine(t, "q-1", "/x", "tool_result", R"(,"toolCallResult":7)") +
                                    qwenLine(t, "q-1", "/x", "system", R"(,"subtype":"ui_telemetry")") + "[1,2]\n{}\n");
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->turnEnded);
    EXPECT_EQ(odd->pending->name, "run_shell_command");
    EXPECT_FALSE(qwen(home, "{}\n"));
}

}  // namespace
}  // namespace zivav
