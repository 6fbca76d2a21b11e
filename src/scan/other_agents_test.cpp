// Gemini CLI and Copilot CLI: each reader on files in its tool's real
// shapes; then every tool, OpenCode, pi, Qwen Code and Kilo CLI too, through
// the scanner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

#include "platform/process.hpp"
#include "scan/copilot_events.hpp"
#include "scan/gemini_chat.hpp"
#include "scan/scanner.hpp"
#include "support/opencode_file.hpp"
#include "support/process.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace zivav::testing;
namespace fs = std::filesystem;

const TimePoint kNow = currentTime();
TimePoint ago(double seconds) {
    return kNow - Seconds(seconds);
}
// Quoted ISO time, ready to splice into JSON as a string value.
std::string at(double secondsAgo) {
    return "\"" + isoTime(ago(secondsAgo)) + "\"";
}

// --- Gemini CLI -----------------------------------------------------------

std::string geminiMeta(std::string_view id, double startedAgo, std::string_view kind = "main") {
    // These wrappers turn seconds-ago into the time points that the shared line builders take.
    return geminiMetaLine(ago(startedAgo), id, kind);
}
std::string geminiUser(std::string_view id, double t) {
    return geminiUserLine(ago(t), id);
}
std::string geminiToolResults(std::string_view id, double t) {
    return geminiToolResultsLine(ago(t), id);
}
std::string geminiModel(std::string_view id, double t, std::string_view text, int calls = 0) {
    return geminiModelLine(ago(t), id, text, calls);
}
std::string geminiSet(double t) {
    return geminiSetLine(ago(t));
}

// Writes the chat under a project folder whose .project_root names the working folder, which is
// where the expected cwd comes from.
std::optional<ParsedSession> gemini(const std::string& text) {
    TempHome home;
    const std::string file = home.write(".gemini/tmp/shop/chats/session-2026-08-20T09-00-5e0c41d2.jsonl", text);
    home.write(".gemini/tmp/shop/.project_root", "/home/ana/src/shop\n");
    return parseGeminiChat(file);
}

// Each case is one whole file, parsed from scratch; `calls` counts kept and dropped calls
// together.
TEST(GeminiChat, TurnsToolCallsRewindsAndRewrites) {
    const std::string meta = geminiMeta("5e0c41d2-1111", 100);
    struct Case {
        const char* name;
        std::string lines;
        bool turnEnded;
        bool pending;
        std::size_t calls;
    };
    // Cases whose messages share an id show a later line replacing an earlier one; rewinds and
    // checkpoints drop messages, but their calls stay counted.
    const Case cases[] = {
        {"a prompt waits on the model", meta + geminiUser("u1", 90) + geminiSet(90), false, false, 0},
        {"an answer with text ends the turn", meta + geminiUser("u1", 90) + geminiModel("g1", 80, "All green."), true,
         false, 0},
        {"a model message without text is a tool running or an approval on screen",
         meta + geminiUser("u1", 90) + geminiModel("g1", 80, ""), false, true, 0},
        {"rewritten under its id with its finished calls",
         meta + geminiUser("u1", 90) + geminiModel("g1", 80, "") + geminiModel("g1", 80, "", 2), false, false, 2},
        {"text with calls goes on", meta + geminiUser("u1", 90) + geminiModel("g1", 80, "Running the tests.", 1), false,
         false, 1},
        {"tool results wait on the model",
         meta + geminiUser("u1", 90) + geminiModel("g1", 80, "", 1) + geminiToolResults("u2", 70), false, false, 1},
        {"a rewind drops the message and what follows",
         meta + geminiUser("u1", 90) + geminiModel("g1", 80, "Done.") + geminiUser("u2", 60) +
             geminiModel("g2", 50, "", 1) + R"({"$rewindTo":"u2"})" + "\n",
         true, false, 1},
        {"a checkpoint replaces every message (an abort rolls the prompt back)",
         meta + geminiUser("u1", 90) + geminiModel("g1", 80, "Done.", 1) + geminiUser("u2", 60) +
             R"({"$set":{"messages":[{"id":"u1","timestamp":)" + at(90) +
             R"(,"type":"user","content":[{"text":"x"}]},{"id":"g1","timestamp":)" + at(80) +
             R"(,"type":"gemini","content":"Done."}]}})" + "\n",
         true, false, 1},
        {"an error ends the turn",
         meta + geminiUser("u1", 90) + R"({"id":"e1","timestamp":)" + at(85) + R"(,"type":"error","content":"quota"})" +
             "\n",
         true, false, 0},
        {"info lines change nothing",
         meta + geminiUser("u1", 90) + R"({"id":"i1","timestamp":)" + at(85) + R"(,"type":"info","content":"hi"})" +
             "\n",
         false, false, 0},
        // Esc at an approval: the history rolled back to before the call, then the CLI's note.
        {"a cancelled request ends the turn",
         meta + geminiUser("u1", 90) + geminiModel("g1", 80, "") + R"({"$set":{"messages":[{"id":"u1","timestamp":)" +
             at(90) + R"(,"type":"user","content":[{"text":"x"}]}]}})" + "\n" + R"({"id":"i1","timestamp":)" + at(75) +
             R"(,"type":"info","content":"Request cancelled."})" + "\n",
         true, false, 0},
        // Cut from Gemini CLI 0.61.0: Esc at the approval of a first request. The note, a copy
        // of the CLI's context message under a new id, then the history rolled back to it alone.
        {"Esc rolls a first request back to the CLI's context",
         meta + R"({"$set":{"messages":[{"id":"d04923d3","timestamp":)" + at(95) +
             R"(,"type":"user","content":[{"text":"<session_context>\nThis is the Gemini CLI."}]}]}})" + "\n" +
             R"({"id":"d89795f1","timestamp":)" + at(90) +
             R"(,"type":"user","content":[{"text":"run: touch refused.txt"}]})" + "\n" +
             R"({"id":"5a5fd1e2","timestamp":)" + at(89) + R"(,"type":"gemini","content":"","thoughts":[]})" + "\n" +
             R"({"id":"c71c97d6","timestamp":)" + at(80) + R"(,"type":"info","content":"Request cancelled."})" + "\n" +
             R"({"$set":{"lastUpdated":)" + at(80) + "}}\n" + R"({"id":"96a617d0","timestamp":)" + at(80) +
             R"(,"type":"user","content":[{"text":"<session_context>\nThis is the Gemini CLI."}]})" + "\n" +
             R"({"$set":{"messages":[{"id":"96a617d0","timestamp":)" + at(80) +
             R"(,"type":"user","content":[{"text":"<session_context>\nThis is the Gemini CLI."}]}]}})" + "\n",
         true, false, 0},
        // Ctrl+C twice during an approval: the call cancelled, its response the last message.
        {"the responses of cancelled calls open no turn",
         meta + geminiUser("u1", 90) + R"({"id":"g1","timestamp":)" + at(80) +
             R"(,"type":"gemini","content":"","toolCalls":[{"id":"run_shell_command__run_shell_command_1765540800000_0","name":"run_shell_command","args":{"command":"rm -rf build"},"status":"cancelled","timestamp":)" +
             at(80) + R"(}]})" + "\n" + R"({"id":"u2","timestamp":)" + at(70) +
             R"(,"type":"user","content":[{"functionResponse":{"id":"run_shell_command__run_shell_command_1765540800000_0","name":"run_shell_command","response":{"error":"[Operation Cancelled] Reason: User cancelled the operation."}}}]})" +
             "\n",
         true, false, 1},
    };
    // Every case must also keep the id, cwd and start from the metadata line written 100 seconds
    // ago.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = gemini(c.lines);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->source, AgentSource::gemini);
        EXPECT_EQ(parsed->id, "5e0c41d2-1111");
        EXPECT_EQ(parsed->cwd, "/home/ana/src/shop");
        EXPECT_EQ(parsed->turnEnded, c.turnEnded);
        EXPECT_EQ(parsed->pending.has_value(), c.pending);
        // Calls that a rewind or a compression took out of the history ran all the same.
        EXPECT_EQ(parsed->toolCallTimes.size() + static_cast<std::size_t>(parsed->olderToolCalls), c.calls);
        EXPECT_NEAR(unixSeconds(parsed->startedAt), unixSeconds(ago(100)), 0.01);
    }
    // A patch moves the last activity; a file with no time at all is no session.
    auto patched = gemini(meta + geminiUser("u1", 90) + geminiSet(10));
    ASSERT_TRUE(patched);
    EXPECT_NEAR(unixSeconds(patched->lastActivity), unixSeconds(ago(10)), 0.01);
    // A line with an id but no time, and a line that is no JSON, both give nullopt.
    EXPECT_FALSE(gemini("{\"sessionId\":\"x\"}\n"));
    EXPECT_FALSE(gemini("not json\n"));
}

// One follower over a file that grows, then is written anew.
TEST(GeminiChat, FollowsAppendsAndReadsAfreshWhatWasRewritten) {
    TempHome home;
    const std::string file =
        home.write(".gemini/tmp/shop/chats/session-a.jsonl", geminiMeta("s-1", 100) + geminiUser("u1", 90));
    GeminiFollower follower;
    // Each update gets the file's current stamp, by which the follower tells an append from a
    // rewrite.
    ASSERT_TRUE(follower.update(file, *fileStamp(file)));
    EXPECT_FALSE(follower.state().session(file, std::nullopt)->turnEnded);
    // Appended text ends the turn without the first lines being read again.
    home.append(".gemini/tmp/shop/chats/session-a.jsonl", geminiModel("g1", 80, "Done."));
    ASSERT_TRUE(follower.update(file, *fileStamp(file)));
    EXPECT_TRUE(follower.state().session(file, std::nullopt)->turnEnded);
    // An unfinished last line counts while it parses, and is not kept twice once finished.
    home.append(".gemini/tmp/shop/chats/session-a.jsonl",
                geminiUser("u2", 70).substr(0, geminiUser("u2", 70).size() - 1));
    // The user line minus its last character, the line feed, still parses and reopens the turn.
    ASSERT_TRUE(follower.update(file, *fileStamp(file)));
    EXPECT_FALSE(follower.state().session(file, std::nullopt)->turnEnded);
    // The line feed that finishes u2, then a model line with one call: the one call shows u2 was
    // not kept twice.
    home.append(".gemini/tmp/shop/chats/session-a.jsonl", "\n" + geminiModel("g2", 60, "", 1));
    ASSERT_TRUE(follower.update(file, *fileStamp(file)));
    EXPECT_EQ(follower.state().session(file, std::nullopt)->toolCallTimes.size(), 1U);
    // Written anew (another session in the same place): read from the start.
    home.write(".gemini/tmp/shop/chats/session-a.jsonl",
               geminiMeta("s-2", 50) + geminiUser("u1", 40) + geminiModel("g1", 30, "Hello there, all done now."));
    // Another session's lines in the same place: the id, the ended turn and the empty call list
    // come only from the new text.
    ASSERT_TRUE(follower.update(file, *fileStamp(file)));
    auto fresh = follower.state().session(file, std::nullopt);
    EXPECT_EQ(fresh->id, "s-2");
    EXPECT_TRUE(fresh->turnEnded);
    EXPECT_TRUE(fresh->toolCallTimes.empty());
}

// A file of any length: every call counted, the fold bounded.
TEST(GeminiChat, AFileOfAnyLengthKeepsEveryCallCounted) {
    // 25000 model lines, each with one call and no text.
    std::string lines = geminiMeta("s-1", 100);
    for (int i = 0; i < 25000; ++i) lines += geminiModel("g" + std::to_string(i), 90, "", 1);
    // A rewind to g3, one of the first lines, which the bounded fold no longer holds, so nothing
    // is removed; the user line then leaves the turn open.
    lines += R"({"$rewindTo":"g3"})"
             "\n" +
             geminiUser("u1", 10);  // dropped long ago: nothing to rewind
    auto parsed = gemini(lines);
    ASSERT_TRUE(parsed);
    // Kept and older calls still sum to 25000, while at most 20000 are kept with their times.
    EXPECT_EQ(static_cast<std::int64_t>(parsed->toolCallTimes.size()) + parsed->olderToolCalls, 25000);
    EXPECT_LE(parsed->toolCallTimes.size(), 20000U);
    EXPECT_FALSE(parsed->turnEnded);
}

// --- Copilot CLI ----------------------------------------------------------

std::string copilotEvent(std::string_view type, double t, std::string_view data, std::string_view extra = "") {
    return copilotEventLine(ago(t), type, data, extra);
}
std::string copilotStart(double t) {
    return copilotStartLine(ago(t), "a99c-1", "/home/ana/src/api", "main");
}
// One assistant turn: with `tools` its message asks for a bash call and the turn goes on; without,
// its text ends the prompt's work.
std::string copilotTurn(double t, bool tools) {
    return copilotEvent("assistant.turn_start", t, R"({"turnId":"0"})") +
           copilotEvent(
               "assistant.message", t,
               tools
                   ? R"({"messageId":"m1","content":"","toolRequests":[{"toolCallId":"t1","name":"bash","arguments":{"command":"make"}}]})"
                   : R"({"messageId":"m2","content":"Build passed."})") +
           copilotEvent("assistant.turn_end", t, R"({"turnId":"0"})");
}

TEST(CopilotEvents, TurnsPermissionsCallsSubagentsAndShutdown) {
    // The session start (cwd, branch "main") and a user prompt, shared by every case.
    const std::string start = copilotStart(100) + copilotEvent("user.message", 95, R"({"content":"run the build"})");
    const std::string asked = copilotEvent(
        "permission.requested", 80,
        R"({"requestId":"r1","permissionRequest":{"kind":"shell","toolCallId":"t1","fullCommandText":"make"}})");
    const std::string answered = copilotEvent("permission.completed", 70,
                                              R"({"requestId":"r1","toolCallId":"t1","result":{"kind":"approved"}})");
    const std::string running = copilotEvent("tool.execution_start", 60,
                                             R"({"toolCallId":"t1","toolName":"bash","arguments":{"command":"make"}})");
    const std::string done =
        copilotEvent("tool.execution_complete", 50, R"({"toolCallId":"t1","success":true,"result":{"content":"ok"}})");
    struct Case {
        const char* name;
        std::string lines;
        bool turnEnded, asking;
        std::optional<std::string> tool;
        std::int64_t subagents = 0;
    };
    // In the id case, r1 is answered but r9 stays open, so asking holds; in the subagent case, a
    // turn with an agentId belongs to the subagent and does not reopen the main turn.
    const Case cases[] = {
        {"a prompt under way", start, false, false, std::nullopt},
        {"a turn that asked for tools goes on", start + copilotTurn(90, true), false, false, std::nullopt},
        {"a turn with only text ends the prompt's work", start + copilotTurn(90, true) + copilotTurn(40, false), true,
         false, std::nullopt},
        {"a permission waiting", start + copilotTurn(90, true) + asked, false, true, std::nullopt},
        {"a permission answered, its call running", start + copilotTurn(90, true) + asked + answered + running, false,
         false, "bash"},
        {"answered and done", start + copilotTurn(90, true) + asked + answered + running + done, false, false,
         std::nullopt},
        {"a request resolved by a hook asks nothing",
         start + copilotEvent("permission.requested", 80, R"({"requestId":"r2","resolvedByHook":true})"), false, false,
         std::nullopt},
        {"matched by id, not by order",
         start + asked + copilotEvent("permission.requested", 79, R"({"requestId":"r9"})") + answered, false, true,
         std::nullopt},
        {"a subagent running, its own turns apart",
         start + copilotEvent("subagent.started", 85, R"({"toolCallId":"t7","agentName":"explore"})") +
             copilotTurn(40, false) +
             copilotEvent("assistant.turn_start", 30, R"({"turnId":"s"})", R"(,"agentId":"explore-1")"),
         true, false, std::nullopt, 1},
        {"a subagent done",
         start + copilotEvent("subagent.started", 85, R"({"toolCallId":"t7"})") +
             copilotEvent("subagent.completed", 80, R"({"toolCallId":"t7"})"),
         false, false, std::nullopt, 0},
        {"an abort", start + copilotTurn(90, true) + copilotEvent("abort", 30, R"({"reason":"user"})"), true, false,
         std::nullopt},
        {"shutdown ends everything",
         start + copilotTurn(90, true) + asked + running +
             copilotEvent("session.shutdown", 20, R"({"sessionStartTime":1})"),
         true, false, std::nullopt},
    };
    // Each case gets its own home so no earlier case's file is read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const std::string file = home.write(".copilot/session-state/a99c-1/events.jsonl", c.lines);
        auto parsed = parseCopilotEvents(file);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->source, AgentSource::copilot);
        EXPECT_EQ(parsed->id, "a99c-1");
        EXPECT_EQ(parsed->cwd, "/home/ana/src/api");
        EXPECT_EQ(parsed->branch, "main");
        EXPECT_EQ(parsed->turnEnded, c.turnEnded);
        EXPECT_EQ(parsed->asking, c.asking);
        EXPECT_EQ(parsed->pending ? std::optional(parsed->pending->name) : std::nullopt, c.tool);
        EXPECT_EQ(parsed->subagents, c.subagents);
    }
}

// 30000 calls started and permissions asked, none answered or finished.
TEST(CopilotEvents, ALogOfAnyLengthKeepsEveryCallCounted) {
    TempHome home;
    std::string lines = copilotStart(100);
    for (int i = 0; i < 30000; ++i) {
        const std::string id = R"({"toolCallId":"t)" + std::to_string(i) + R"(","toolName":"bash"})";
        lines += copilotEvent("tool.execution_start", 90, id) +
                 copilotEvent("permission.requested", 90, R"({"requestId":"r)" + std::to_string(i) + "\"}");
    }
    auto parsed = parseCopilotEvents(home.write(".copilot/session-state/a99c-1/events.jsonl", lines));
    ASSERT_TRUE(parsed);
    // Every start still counted, the kept list bounded to 20000, and the open request and call
    // still seen.
    EXPECT_EQ(static_cast<std::int64_t>(parsed->toolCallTimes.size()) + parsed->olderToolCalls, 30000);
    EXPECT_LE(parsed->toolCallTimes.size(), 20000U);
    EXPECT_TRUE(parsed->asking);
    ASSERT_TRUE(parsed->pending);
}

// A file of any size is read from its first line and a window at its end: a
// 64 GiB hole (one line without a line feed) is skipped, and a line that keeps
// growing past the window is skipped until it ends, with what follows read.
TEST(AppendFollower, AHugeFileOrLineIsSkippedToWhatFollowsIt) {
    // Both files hold a first line with the session's identity and a prompt, before they are made
    // huge.
    TempHome home;
    const std::string gemini =
        home.write(".gemini/tmp/shop/chats/session-a.jsonl", geminiMeta("s-1", 100) + geminiUser("u1", 90));
    const std::string copilot =
        home.write(".copilot/session-state/a99c-1/events.jsonl",
                   copilotStart(100) + copilotEvent("user.message", 95, R"({"content":"run the build"})"));
    // Truncating up grows each file with a hole of zero bytes after its last line, one line with
    // no line feed.
    for (const auto& file : {gemini, copilot}) {
        // A file system whose files cannot be that large (ext4 with 1 KiB blocks) takes 4 GiB.
        ASSERT_TRUE(::truncate(file.c_str(), std::int64_t{64} << 30) == 0 ||
                    ::truncate(file.c_str(), std::int64_t{4} << 30) == 0);
    }
    // The line feed ends the hole's line; what follows it is what must be read.
    home.append(".gemini/tmp/shop/chats/session-a.jsonl", "\n" + geminiModel("g1", 80, "Done."));
    home.append(".copilot/session-state/a99c-1/events.jsonl", "\n" + copilotTurn(80, false));
    GeminiFollower geminiFollower;
    CopilotFollower copilotFollower;
    ASSERT_TRUE(geminiFollower.update(gemini, *fileStamp(gemini)));
    ASSERT_TRUE(copilotFollower.update(copilot, *fileStamp(copilot)));
    auto geminiSession = geminiFollower.state().session(gemini, std::nullopt);
    auto copilotSession = copilotFollower.state().session(copilot, std::nullopt);
    ASSERT_TRUE(geminiSession && copilotSession);
    // The id comes from the first line, before the hole.
    EXPECT_EQ(geminiSession->id, "s-1");  // from the first line
    EXPECT_TRUE(geminiSession->turnEnded);
    EXPECT_EQ(copilotSession->cwd, "/home/ana/src/api");
    EXPECT_TRUE(copilotSession->turnEnded);

    // A line longer than the window, still growing: skipped; the line after it counts.
    const std::string line(kMaxTailBytes / 2, 'x');
    for (int i = 0; i < 5; ++i) {
        home.append(".gemini/tmp/shop/chats/session-a.jsonl", i == 0 ? geminiUser("u2", 70) + "{" + line : line);
        ASSERT_TRUE(geminiFollower.update(gemini, *fileStamp(gemini)));
        // The complete u2 keeps the turn open on every round, whatever the long line does.
        EXPECT_EQ(geminiFollower.state().session(gemini, std::nullopt)->turnEnded, false) << i;
    }
    // The line feed ends the long line; g2 after it is read, and its one call counted.
    home.append(".gemini/tmp/shop/chats/session-a.jsonl", "\n" + geminiModel("g2", 60, "", 1));
    ASSERT_TRUE(geminiFollower.update(gemini, *fileStamp(gemini)));
    geminiSession = geminiFollower.state().session(gemini, std::nullopt);
    EXPECT_EQ(geminiSession->id, "s-1");
    EXPECT_EQ(geminiSession->toolCallTimes.size(), 1U);
    // A text answer after g2 ends the turn, so reading went on past the long line.
    home.append(".gemini/tmp/shop/chats/session-a.jsonl", geminiModel("g3", 50, "All done."));
    ASSERT_TRUE(geminiFollower.update(gemini, *fileStamp(gemini)));
    EXPECT_TRUE(geminiFollower.state().session(gemini, std::nullopt)->turnEnded);
}

// The event gives only /x; the workspace file beside it supplies cwd and branch.
TEST(CopilotEvents, TheWorkspaceFileKnowsTheBranchLater) {
    TempHome home;
    const std::string file =
        home.write(".copilot/session-state/a99c-1/events.jsonl",
                   copilotEvent("session.start", 10, R"({"sessionId":"a99c-1","context":{"cwd":"/x"}})"));
    home.write(
        ".copilot/session-state/a99c-1/workspace.yaml",
        "id: a99c-1\ncwd: /home/ana/src/api\ngit_root: /home/ana/src/api\nbranch: \"feature/login\"\nname: api\n");
    auto parsed = parseCopilotEvents(file);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->cwd, "/home/ana/src/api");
    EXPECT_EQ(parsed->branch, "feature/login");
    // "~" is no value; "branches" is not taken for "branch", and the value is trimmed to "dev".
    EXPECT_EQ(workspaceValue("branch: ~\n", "branch"), std::nullopt);
    EXPECT_EQ(workspaceValue("branches: x\nbranch:   dev  \n", "branch"), "dev");
}

// --- Every tool through the scanner -----------------------------------------

std::string assistant(double createdAgo, std::optional<double> completedAgo, const std::string& finish) {
    return openCodeAssistant(ago(createdAgo), completedAgo ? std::optional(ago(*completedAgo)) : std::nullopt, finish);
}

// A stand-in for a tool's process: a copy of sleep under the tool's name,
// running in `folder` (made if missing). With a `subcommand`, a copy of cat
// run as `program subcommand`, kept waiting on a FIFO of that name.
std::unique_ptr<Child> standIn(const TempHome& home, const std::string& program, const std::string& folder,
                               const std::string& subcommand = {}) {
    fs::create_directories(home.path() + "/bin/" + subcommand);
    fs::create_directories(folder);
    const std::string path = home.path() + "/bin/" + subcommand + "/" + program;
    // A copy left from an earlier call is reused.
    if (!fs::exists(path)) fs::copy_file(subcommand.empty() ? "/bin/sleep" : "/bin/cat", path);
    std::string argument = "60";
    if (!subcommand.empty()) {
        ::mkfifo((folder + "/" + subcommand).c_str(), 0600);
        argument = subcommand;
    }
    // The shell moves into the folder, then exec replaces it, so the process under the program's
    // name runs there.
    auto child = std::make_unique<Child>(
        std::vector<std::string>{"/bin/sh", "-c", "cd '" + folder + "' && exec '" + path + "' " + argument},
        home.path());
    for (int i = 0; i < 250; ++i) {
        const auto folders = workingFoldersOf(program);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) break;
        ::usleep(20000);
    }
    return child;
}

// Agents keyed by id; a duplicate id keeps its first.
std::map<std::string, AgentSnapshot> agentsById(const TavroSnapshot& snapshot) {
    std::map<std::string, AgentSnapshot> out;
    for (const auto& a : snapshot.agents) out.emplace(a.id, a);
    return out;
}

TEST(OtherAgents, TheScannerShowsTheSessionsOfEveryTool) {
    // Both ways of finding files must give the same agents.
    for (Discovery discovery : {Discovery::walk, Discovery::events}) {
        SCOPED_TRACE(discovery == Discovery::walk ? "walking" : "file events");
        TempHome home;
        home.write(".gemini/tmp/shop/.project_root", home.path() + "/shop");
        const auto gemini = standIn(home, "gemini", home.path() + "/shop");
        home.write(".gemini/tmp/shop/chats/session-a.jsonl",
                   geminiMeta("g-1", 100) + geminiUser("u1", 90) + geminiModel("g1", 80, "", 2));
        // A subagent's file is no agent of its own; written in the last minute, it runs.
        const std::string sub =
            home.write(".gemini/tmp/shop/chats/g-1/sub-1.jsonl", geminiMeta("sub-1", 50, "subagent"));
        home.write(".copilot/session-state/a99c-1/events.jsonl",
                   copilotStart(100) + copilotEvent("user.message", 95, R"({"content":"go"})"));
        // Another file in the session's folder makes no agent; the count stays at 4.
        home.write(".copilot/session-state/a99c-1/notes.jsonl", "{}\n");
        OpenCodeFile db(home.path() + "/.local/share/opencode/opencode.db", 1, kNow);
        db.session("ses_done", 30);
        db.message("ses_done", "m3", 40, assistant(40, 35, "stop"));
        // Left open by an opencode process that is no more.
        db.session("ses_killed", 30);
        db.message("ses_killed", "m4", 40, assistant(40, std::nullopt, ""));

        TavroScanner scanner(home.folders(), discovery);
        auto agents = agentsById(scanner.scan(kNow));
        // Gemini, Copilot and the two OpenCode sessions; the subagent's file adds none.
        ASSERT_EQ(agents.size(), 4U);
        EXPECT_EQ(agents.at("gemini:g-1").project, "shop");
        EXPECT_EQ(agents.at("gemini:g-1").state, AgentState::working);
        EXPECT_EQ(agents.at("gemini:g-1").totalToolCalls, 2);
        EXPECT_EQ(agents.at("gemini:g-1").subagents, 1);
        EXPECT_EQ(agents.at("copilot:a99c-1").project, "api");
        EXPECT_EQ(agents.at("copilot:a99c-1").branch, "main");
        EXPECT_EQ(agents.at("copilot:a99c-1").state, AgentState::working);
        // Its last message never completed but no opencode process runs, so the open step does not
        // count.
        EXPECT_EQ(agents.at("opencode:ses_done").state, AgentState::waiting);
        EXPECT_EQ(agents.at("opencode:ses_killed").state, AgentState::waiting);

        // The files grow: followed from where they stopped. The subagent is done.
        setModified(sub, ago(90));
        home.append(".gemini/tmp/shop/chats/session-a.jsonl", geminiModel("g2", 5, "All green."));
        home.append(".copilot/session-state/a99c-1/events.jsonl",
                    copilotEvent("permission.requested", 5, R"({"requestId":"r1"})"));
        // A prompt after the ended turn, with time_updated moved so the session is read again.
        db.message("ses_done", "m5", 3, R"({"role":"user","time":{"created":1}})");
        db.run("UPDATE session SET time_updated = " + openCodeMilliseconds(ago(3)) + " WHERE id = 'ses_done'");
        // One second later, so that stamps differ from the first scan.
        agents = agentsById(scanner.scan(kNow + Seconds(1)));
        EXPECT_EQ(agents.at("gemini:g-1").state, AgentState::waiting);
        // No copilot process runs here: a request it left asks nothing, and nothing works on it.
        EXPECT_EQ(agents.at("copilot:a99c-1").state, AgentState::waiting);
        // The new prompt is no open assistant step, so no process is needed for it to work.
        EXPECT_EQ(agents.at("opencode:ses_done").state, AgentState::working);
    }
}

// pi, Qwen Code and Kilo CLI, each with a process of its tool in the session's folder.
TEST(OtherAgents, TheScannerShowsPiQwenCodeAndKiloSessions) {
    TempHome home;
    const std::string shop = home.path() + "/shop";
    const auto pi = standIn(home, "pi", shop);
    const auto qwen = standIn(home, "qwen", shop);
    // Kilo's open step counts only while a process named kilo runs in the session's folder.
    const auto kilo = standIn(home, "kilo", shop);
    home.write(".pi/agent/sessions/--shop--/2026-12-14T05-38-22-609Z_p-1.jsonl",
               piSessionLine(ago(100), "p-1", shop) + piMessageLine(ago(90), R"({"role":"user","content":[]})") +
                   piAssistantLine(ago(80), "call_1"));
    home.write(".qwen/projects/-shop/chats/q-1.jsonl",
               qwenUserLine(ago(100), "q-1", shop) + qwenAssistantLine(ago(80), "q-1", shop, "call_1", "agent"));
    OpenCodeFile db(home.path() + "/.local/share/kilo/kilo.db", 1, kNow);
    db.session("ses_k", 30, "", false, shop);
    db.message("ses_k", "m1", 30, assistant(30, std::nullopt, ""));
    db.session("ses_sub", 20, "ses_k", false, shop);  // a subagent: a child session
    db.message("ses_sub", "m2", 20, assistant(20, std::nullopt, ""));

    TavroScanner scanner(home.folders(), Discovery::events);
    auto agents = agentsById(scanner.scan(kNow));
    ASSERT_EQ(agents.size(), 3U);
    EXPECT_EQ(agents.at("pi:p-1").source, AgentSource::pi);
    EXPECT_EQ(agents.at("pi:p-1").state, AgentState::working);
    EXPECT_EQ(agents.at("pi:p-1").currentTool, "bash");
    EXPECT_EQ(agents.at("pi:p-1").project, "shop");
    EXPECT_EQ(agents.at("qwen:q-1").state, AgentState::working);
    EXPECT_EQ(agents.at("qwen:q-1").branch, "main");
    EXPECT_EQ(agents.at("qwen:q-1").subagents, 1);
    EXPECT_EQ(agents.at("kilo:ses_k").state, AgentState::working);
    // The child session, still open while kilo runs, counts as one subagent of ses_k.
    EXPECT_EQ(agents.at("kilo:ses_k").subagents, 1);

    // What files cannot show, the extension, the hooks and the plugin tell.
    const std::string me = std::to_string(::getpid());
    for (const char* tool : {"pi", "qwen", "kilo"}) {
        const std::string session = tool == std::string("pi") ? "p-1" : tool == std::string("qwen") ? "q-1" : "ses_k";
        home.write(".run/zivav-areri/live/" + std::string(tool) + "-" + session + ".json",
                   R"({"tool":")" + std::string(tool) + R"(","sessionId":")" + session +
                       R"(","status":"waiting","pid":)" + me + R"(,"procStart":")" + processStartTime(::getpid()) +
                       "\"}");
    }
    agents = agentsById(scanner.scan(kNow));
    // The records' "waiting" wins over working files.
    for (const char* id : {"pi:p-1", "qwen:q-1", "kilo:ses_k"})
        EXPECT_EQ(agents.at(id).state, AgentState::needsYou) << id;

    // The turns end: the files are followed from where they stopped, the database read again.
    fs::remove_all(home.path() + "/.run/zivav-areri/live");
    home.append(".pi/agent/sessions/--shop--/2026-12-14T05-38-22-609Z_p-1.jsonl",
                piMessageLine(ago(3), R"({"role":"toolResult","toolCallId":"call_1"})") + piAssistantLine(ago(2)));
    home.append(".qwen/projects/-shop/chats/q-1.jsonl",
                qwenLine(ago(3), "q-1", shop, "tool_result", R"(,"toolCallResult":{"callId":"call_1"})") +
                    qwenAssistantLine(ago(2), "q-1", shop));
    // The child's step and then the parent's finish with "stop"; time_updated is moved for every
    // session so both are read again.
    db.message("ses_sub", "m3", 3, assistant(3, 2, "stop"));
    db.message("ses_k", "m4", 2, assistant(2, 1, "stop"));
    db.run("UPDATE session SET time_updated = " + openCodeMilliseconds(ago(1)));
    agents = agentsById(scanner.scan(kNow + Seconds(1)));
    for (const char* id : {"pi:p-1", "qwen:q-1", "kilo:ses_k"}) {
        EXPECT_EQ(agents.at(id).state, AgentState::waiting) << id;
        // The subagent's step finished too, so no tool counts a subagent.
        EXPECT_EQ(agents.at(id).subagents, 0) << id;
    }
    // pi's one call, made before the turn ended, is still counted.
    EXPECT_EQ(agents.at("pi:p-1").totalToolCalls, 1);
}

// Each tool's own variables move its files.
TEST(OtherAgents, PiQwenCodeAndKiloFilesWhereTheirVariablesMoveThem) {
    TempHome home;
    const std::string shop = home.path() + "/shop";
    // Given a folder of its own, pi writes its sessions there, not by project.
    home.write("pi-sessions/2026-12-14T05-38-22-609Z_p-2.jsonl",
               piSessionLine(ago(100), "p-2", shop) + piAssistantLine(ago(90)));
    home.write("qwen-runtime/projects/-shop/chats/q-2.jsonl",
               qwenUserLine(ago(100), "q-2", shop) + qwenAssistantLine(ago(90), "q-2", shop));
    // A kilo database far from the data folder, reachable only through KILO_DB.
    OpenCodeFile db(home.path() + "/kilo-elsewhere.db", 1, kNow);
    db.session("ses_k2", 30, "", false, shop);
    // The usual places now hold nothing of them.
    home.write(".pi/agent/sessions/--shop--/x_p-3.jsonl", piSessionLine(ago(100), "p-3", shop));
    ::setenv("PI_CODING_AGENT_SESSION_DIR", (home.path() + "/pi-sessions").c_str(), 1);
    ::setenv("QWEN_RUNTIME_DIR", (home.path() + "/qwen-runtime").c_str(), 1);
    ::setenv("QWEN_HOME", (home.path() + "/nowhere").c_str(), 1);
    ::setenv("KILO_DB", (home.path() + "/kilo-elsewhere.db").c_str(), 1);
    // The folders are taken from the environment once here, so unsetting the variables afterwards
    // leaves the scanner on the moved paths.
    const AgentFolders folders = AgentFolders::fromEnvironment();
    ::unsetenv("PI_CODING_AGENT_SESSION_DIR");
    ::unsetenv("QWEN_RUNTIME_DIR");
    ::unsetenv("QWEN_HOME");
    ::unsetenv("KILO_DB");
    TavroScanner scanner(folders, Discovery::walk);
    auto agents = agentsById(scanner.scan(kNow));
    // Only the moved sessions: the one left in the usual pi place is not among them.
    EXPECT_EQ(agents.size(), 3U);
    for (const char* id : {"pi:p-2", "qwen:q-2", "kilo:ses_k2"})
        EXPECT_EQ(agents.at(id).state, AgentState::waiting) << id;
    // pi's agent folder moves its sessions with it.
    ::setenv("PI_CODING_AGENT_DIR", (home.path() + "/.pi/agent").c_str(), 1);
    EXPECT_EQ(AgentFolders::fromEnvironment().pi, home.path() + "/.pi/agent/sessions");
    ::unsetenv("PI_CODING_AGENT_DIR");
}

// An opencode process stands for the one that left its session open: a copy
// of sleep under that name, in the session's folder.
TEST(OtherAgents, AnOpenOpenCodeSessionWorksOnlyWhileAnOpencodeProcessRunsThere) {
    TempHome home;
    const std::string folder = home.path() + "/web";
    fs::create_directories(folder);
    // A copy of sleep named opencode, run by hand below once the first scan is done.
    const std::string program = home.path() + "/bin/opencode";
    fs::create_directories(home.path() + "/bin");
    fs::copy_file("/bin/sleep", program);
    OpenCodeFile db(home.path() + "/.local/share/opencode/opencode.db", 1, kNow);
    db.session("ses_main", 10, "", false, folder);
    db.message("ses_main", "m1", 10, assistant(10, std::nullopt, ""));
    // A running question tool: while opencode runs, the session asks.
    db.tool("ses_main", "p1", "question", "running", 9);
    db.session("ses_child", 10, "ses_main", false, folder);
    db.message("ses_child", "m2", 10, assistant(10, std::nullopt, ""));

    TavroScanner scanner(home.folders(), Discovery::walk);
    auto agents = agentsById(scanner.scan(currentTime()));
    ASSERT_EQ(agents.size(), 1U);  // the subagent's session is no agent of its own
    // No opencode runs yet, so the open step is over, and the open child counts as no subagent.
    EXPECT_EQ(agents.at("opencode:ses_main").state, AgentState::waiting);
    EXPECT_EQ(agents.at("opencode:ses_main").subagents, 0);

    // The child moves into the folder and execs the copy with "opencode" as its argv[0], sleeping
    // 30 seconds; exit 127 if that fails.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) == 0) ::execl(program.c_str(), "opencode", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // The list of processes is trusted a few seconds: ask a new scanner.
    for (int i = 0; i < 100 && workingFoldersOf("opencode").empty(); ++i) ::usleep(10000);
    TavroScanner another(home.folders(), Discovery::walk);
    agents = agentsById(another.scan(currentTime()));
    EXPECT_EQ(agents.at("opencode:ses_main").state, AgentState::needsYou);  // a question waits
    EXPECT_EQ(agents.at("opencode:ses_main").currentTool, "question");
    // With opencode running, the child's open step counts as a subagent.
    EXPECT_EQ(agents.at("opencode:ses_main").subagents, 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    TavroScanner after(home.folders(), Discovery::walk);
    EXPECT_EQ(agentsById(after.scan(currentTime())).at("opencode:ses_main").state, AgentState::waiting);
}

TEST(OtherAgents, AHookRecordSaysWhatTheFileCannot) {
    TempHome home;
    home.write(".gemini/tmp/shop/.project_root", home.path() + "/shop");
    auto gemini = standIn(home, "gemini", home.path() + "/shop");
    home.write(".gemini/tmp/shop/chats/session-a.jsonl",
               geminiMeta("g-1", 100) + geminiUser("u1", 90) + geminiModel("g1", 80, ""));
    TavroScanner scanner(home.folders(), Discovery::walk);
    // An empty model answer with gemini running in the project: working.
    EXPECT_EQ(scanner.scan(kNow).agents.at(0).state, AgentState::working);
    const std::string me = std::to_string(::getpid());
    // Status waiting from this test's own process, with its real start time.
    const std::string record = R"({"tool":"gemini","sessionId":"g-1","cwd":"/x","status":"waiting","pid":)" + me +
                               R"(,"procStart":")" + processStartTime(::getpid()) + R"(","updatedAt":1})";
    home.write(".run/zivav-areri/live/gemini-g-1.json", record);
    EXPECT_EQ(scanner.scan(kNow).agents.at(0).state, AgentState::needsYou);
    // Another tool's session of the same id, or a process that is gone, changes nothing.
    home.write(".run/zivav-areri/live/gemini-g-1.json",
               R"({"tool":"codex","sessionId":"g-1","status":"waiting","pid":)" + me + R"(,"procStart":")" +
                   processStartTime(::getpid()) + "\"}");
    // A record of another tool for the same id is ignored.
    EXPECT_EQ(scanner.scan(kNow).agents.at(0).state, AgentState::working);
    // A start time that does not match this process reads as a process that is gone.
    home.write(".run/zivav-areri/live/gemini-g-1.json",
               R"({"tool":"gemini","sessionId":"g-1","status":"waiting","pid":)" + me + R"(,"procStart":"1"})");
    EXPECT_EQ(scanner.scan(kNow).agents.at(0).state, AgentState::working);

    // The terminal closed: no gemini runs in the project any more, and the turn it left open is over.
    gemini.reset();
    TavroScanner after(home.folders(), Discovery::walk);  // the list of processes is trusted a few seconds
    EXPECT_EQ(after.scan(kNow).agents.at(0).state, AgentState::waiting);
}

// Codex's rollout and its hooks' process are its app-server daemon, which
// outlives the terminal: closed at a prompt, a terminal's session works on
// nothing unless a codex that is no daemon runs in its folder.
TEST(OtherAgents, ACodexTerminalSessionNeedsItsTerminal) {
    TempHome home;
    const std::string folder = home.path() + "/api";
    std::string meta = codexSessionMeta(ago(100), "019b", folder);
    // The metadata marks the session as a terminal's; 12 is the length of "codex_cli_rs".
    meta.replace(meta.find("codex_cli_rs"), 12, "codex-tui");
    home.write(".codex/sessions/2026/12/12/rollout-2026-12-12T10-00-00-019b.jsonl",
               meta + codexEvent(ago(40), "task_started") + codexCall(ago(30), "call_1", "exec_command"));
    auto stateWith = [&](const std::string& subcommand) {
        auto codex = standIn(home, "codex", folder, subcommand);
        TavroScanner scanner(home.folders(), Discovery::walk);  // a fresh list of processes
        return scanner.scan(kNow).agents.at(0).state;
    };
    EXPECT_EQ(stateWith(""), AgentState::working);
    // Run as "codex app-server", the process is the daemon, which keeps no terminal session
    // working.
    EXPECT_EQ(stateWith("app-server"), AgentState::waiting);
    TavroScanner none(home.folders(), Discovery::walk);
    // With no codex in the folder, the open call does not count.
    EXPECT_EQ(none.scan(kNow).agents.at(0).state, AgentState::waiting);
}

// Esc at an approval: the tool writes the turn's end into its file and no hook
// event follows, so the hook's "waiting" is older than the file's word.
TEST(OtherAgents, TheFilesNewerWordEndsWhatAHookSaid) {
    TempHome home;
    // A folder that does not exist, so no process can run there.
    home.write(".codex/sessions/2026/12/12/rollout-2026-12-12T10-00-00-019b.jsonl",
               codexSessionMeta(ago(100), "019b", "/nonexistent-zz/api") + codexEvent(ago(40), "task_started") +
                   codexCall(ago(30), "call_1", "exec_command"));
    home.write(".gemini/tmp/shop/chats/session-a.jsonl",
               geminiMeta("g-1", 100) + geminiUser("u1", 90) + geminiModel("g1", 80, ""));
    const std::string me = std::to_string(::getpid());
    // Writes a live record of status waiting from this process, with updatedAt in milliseconds at
    // `saidAgo`.
    auto waiting = [&](std::string_view tool, std::string_view session, double saidAgo) {
        home.write(".run/zivav-areri/live/" + std::string(tool) + "-" + std::string(session) + ".json",
                   R"({"tool":")" + std::string(tool) + R"(","sessionId":")" + std::string(session) +
                       R"(","status":"waiting","pid":)" + me + R"(,"procStart":")" + processStartTime(::getpid()) +
                       R"(","updatedAt":)" + std::to_string(static_cast<long long>(unixSeconds(ago(saidAgo)) * 1000)) +
                       "}");
    };
    // Cut from Copilot CLI 1.0.102: a shell call waiting for its permission.
    const std::string copilotLog = ".copilot/session-state/a99c-1/events.jsonl";
    home.write(
        copilotLog,
        copilotStart(100) + copilotEvent("user.message", 40, R"({"content":"run: touch refused.txt"})") +
            copilotEvent("assistant.turn_start", 40, R"({"turnId":"0"})") +
            copilotEvent(
                "tool.execution_start", 30,
                R"({"toolCallId":"call_1797197126653","toolName":"bash","arguments":{"command":"touch refused.txt"},"turnId":"0"})") +
            copilotEvent("permission.requested", 30,
                         R"({"requestId":"5398392b","toolCallId":"call_1797197126653","resolvedByHook":false})"));
    // Each hook spoke 20 seconds ago, after the files' last lines at 30 seconds, so all three need
    // you.
    waiting("codex", "019b", 20);
    waiting("gemini", "g-1", 20);
    waiting("copilot", "a99c-1", 20);
    TavroScanner scanner(home.folders(), Discovery::walk);
    auto agents = agentsById(scanner.scan(kNow));
    EXPECT_EQ(agents.at("codex:019b").state, AgentState::needsYou);
    EXPECT_EQ(agents.at("gemini:g-1").state, AgentState::needsYou);
    EXPECT_EQ(agents.at("copilot:a99c-1").state, AgentState::needsYou);

    // Each file now ends the turn 5 seconds ago, later than the hooks' 20, so the file's word
    // wins.
    home.append(".codex/sessions/2026/12/12/rollout-2026-12-12T10-00-00-019b.jsonl",
                codexEvent(ago(5), "turn_aborted"));
    home.append(".gemini/tmp/shop/chats/session-a.jsonl",
                R"({"$set":{"messages":[{"id":"u1","timestamp":)" + at(90) +
                    R"(,"type":"user","content":[{"text":"x"}]}]}})" + "\n" + R"({"id":"i1","timestamp":)" + at(5) +
                    R"(,"type":"info","content":"Request cancelled."})" + "\n");
    home.append(
        copilotLog,
        copilotEvent(
            "permission.completed", 5,
            R"({"requestId":"5398392b","toolCallId":"call_1797197126653","result":{"kind":"cancelled","reason":"Session aborted"}})") +
            copilotEvent("assistant.turn_end", 5, R"({"turnId":"0"})") +
            copilotEvent("abort", 5, R"({"reason":"user_initiated"})"));
    // A second later, so the appended files are read again.
    agents = agentsById(scanner.scan(kNow + Seconds(1)));
    EXPECT_EQ(agents.at("codex:019b").state, AgentState::waiting);
    EXPECT_EQ(agents.at("gemini:g-1").state, AgentState::waiting);
    EXPECT_EQ(agents.at("copilot:a99c-1").state, AgentState::waiting);

    // The next prompt's approval, said after the abort, counts again.
    waiting("codex", "019b", 2);
    EXPECT_EQ(agentsById(scanner.scan(kNow + Seconds(2))).at("codex:019b").state, AgentState::needsYou);
}

}  // namespace
}  // namespace zivav
