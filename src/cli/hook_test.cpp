/*
 * Tests for the hook command. They check how readHookEvent reads each tool's payloads and how
 * runHook behaves when run as a child through a shell and in-process on a pipe. They cover a read
 * that returns without waiting for the end of input, the settings that --print shows and the check
 * of --wait. They also cover reading permission payloads into an ask and writing decisions. Input
 * feeds runHook a pipe filled by a thread, Child runs the built command at ZIVAV_CLI_PATH, and the
 * records each test makes land in .run/zivav-areri/live under its TempHome.
 */
#include "cli/hook.hpp"
#include "cli/permission_hook.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace zivav::testing;

// A hook's standard input: `text`, then its end.
class Input {
  public:
    // The writer thread lets a text larger than a pipe's buffer go in while runHook drains it,
    // instead of blocking here. Closing the write end is what gives the reader its end of input.
    // If pipe() fails, read_ stays -1 and no thread starts.
    explicit Input(const std::string& text = "") {
        int fds[2];
        if (::pipe(fds) != 0) return;
        read_ = fds[0];
        writer_ = std::thread([fd = fds[1], text] {
            // write may take fewer bytes than asked, so the loop goes on from where the last write
            // stopped, and gives up on an error.
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    // The writer is joined before the read end closes, so it never writes into a pipe that has no
    // reader.
    ~Input() {
        if (writer_.joinable()) writer_.join();
        if (read_ >= 0) ::close(read_);
    }
    // The conversion lets an Input be passed where runHook takes its int descriptor.
    operator int() const { return read_; }

  private:
    int read_ = -1;
    std::thread writer_;
};

// Payloads in the shapes each tool documents for its hooks.
TEST(Hook, EachToolsEventsAndWhatTheyTell) {
    // A session of nullopt means readHookEvent must return nullopt; a status of nullopt means the
    // event names no status, although it is still read.
    struct Case {
        const char* name;
        const char* tool;
        const char* event;  // as the command line gives it
        const char* payload;
        std::optional<std::string> session;
        std::optional<LiveStatus> status;
        bool ended = false;
    };
    // The same event name can mean different things by its payload. Copilot's "notification" with
    // notification_type permission_prompt or elicitation_dialog gives waiting, while with
    // shell_completed it gives no status. When the command line gives an empty event, the name is
    // taken from hook_event_name or type in the payload.
    const Case cases[] = {
        {"gemini: a permission prompt", "gemini", "",
         R"({"session_id":"5e0c41d2","transcript_path":"/t","cwd":"/home/ana/src/shop","hook_event_name":"Notification","timestamp":"2026-08-20T09:00:00Z","notification_type":"ToolPermission","message":"Allow?","details":{}})",
         "5e0c41d2", LiveStatus::waiting},
        {"gemini: a prompt starts the agent", "gemini", "BeforeAgent",
         R"({"session_id":"5e0c41d2","cwd":"/x","hook_event_name":"BeforeAgent","prompt":"go"})", "5e0c41d2",
         LiveStatus::busy},
        {"gemini: the agent is done", "gemini", "AfterAgent",
         R"({"session_id":"5e0c41d2","cwd":"/x","hook_event_name":"AfterAgent"})", "5e0c41d2", LiveStatus::idle},
        {"gemini: the session ends", "gemini", "",
         R"({"session_id":"5e0c41d2","hook_event_name":"SessionEnd","reason":"exit"})", "5e0c41d2", std::nullopt, true},
        {"gemini: a model chunk tells nothing", "gemini", "",
         R"({"session_id":"5e0c41d2","hook_event_name":"AfterModel","llm_response":{}})", "5e0c41d2", std::nullopt},
        {"codex: an approval on screen", "codex", "PermissionRequest",
         R"({"session_id":"019d036d","transcript_path":null,"cwd":"/w","hook_event_name":"PermissionRequest","model":"gpt","turn_id":"t","tool_name":"Bash","tool_input":{"command":"rm -rf build"}})",
         "019d036d", LiveStatus::waiting},
        {"codex: the turn stops", "codex", "",
         R"({"session_id":"019d036d","cwd":"/w","hook_event_name":"Stop","model":"gpt","turn_id":"t","stop_hook_active":false})",
         "019d036d", LiveStatus::idle},
        {"codex: notify's turn complete", "codex", "",
         R"({"type":"agent-turn-complete","thread-id":"019d036d","turn-id":"12","cwd":"/w","input-messages":["go"],"last-assistant-message":"done"})",
         "019d036d", LiveStatus::idle},
        {"copilot: camelCase, the event on the command line", "copilot", "preToolUse",
         R"({"sessionId":"a99c","timestamp":1785000000000,"cwd":"/api","toolName":"bash","toolArgs":{"command":"make"}})",
         "a99c", LiveStatus::busy},
        {"copilot: PascalCase names its event", "copilot", "",
         R"({"hook_event_name":"Stop","session_id":"a99c","timestamp":"2026-08-20T09:00:00Z","cwd":"/api","transcript_path":"/t","stop_reason":"end_turn"})",
         "a99c", LiveStatus::idle},
        {"copilot: a permission prompt", "copilot", "notification",
         R"({"sessionId":"a99c","timestamp":1,"cwd":"/api","hook_event_name":"Notification","message":"Allow?","title":"Permission needed","notification_type":"permission_prompt"})",
         "a99c", LiveStatus::waiting},
        {"copilot: a question", "copilot", "notification",
         R"({"sessionId":"a99c","cwd":"/api","notification_type":"elicitation_dialog","message":"?"})", "a99c",
         LiveStatus::waiting},
        {"copilot: a shell done tells nothing", "copilot", "notification",
         R"({"sessionId":"a99c","cwd":"/api","notification_type":"shell_completed","message":"done"})", "a99c",
         std::nullopt},
        {"copilot: the session ends", "copilot", "sessionEnd",
         R"({"sessionId":"a99c","cwd":"/api","reason":"user_exit"})", "a99c", std::nullopt, true},
        // OpenCode's plugin names the event on the command line, the reply or status in it.
        {"opencode: a permission prompt", "opencode", "permission.asked",
         R"({"session_id":"ses_d8ec77442ffeLkpZ6ok7VCTbsk","cwd":"/home/ana/src/web"})",
         "ses_d8ec77442ffeLkpZ6ok7VCTbsk", LiveStatus::waiting},
        {"opencode: allowed once", "opencode", "permission.replied.once", R"({"session_id":"ses_1","cwd":"/w"})",
         "ses_1", LiveStatus::busy},
        {"opencode: refused", "opencode", "permission.replied.reject", R"({"session_id":"ses_1","cwd":"/w"})", "ses_1",
         LiveStatus::idle},
        {"opencode: at rest", "opencode", "session.status.idle", R"({"session_id":"ses_1","cwd":"/w"})", "ses_1",
         LiveStatus::idle},
        {"opencode: deleted", "opencode", "session.deleted", R"({"session_id":"ses_1","cwd":"/w"})", "ses_1",
         std::nullopt, true},
        // Qwen Code's hooks take Claude Code's names and payload.
        {"qwen: a permission dialog", "qwen", "PermissionRequest",
         R"({"session_id":"7fdfc24e-caa3","transcript_path":"/t","cwd":"/w","hook_event_name":"PermissionRequest","timestamp":"2026-12-14T05:39:20Z","permission_mode":"default","tool_name":"run_shell_command","tool_input":{"command":"touch y.txt"}})",
         "7fdfc24e-caa3", LiveStatus::waiting},
        {"qwen: allowed, the call runs", "qwen", "PreToolUse",
         R"({"session_id":"q","hook_event_name":"PreToolUse","tool_name":"run_shell_command"})", "q", LiveStatus::busy},
        {"qwen: a notification of a permission", "qwen", "Notification",
         R"({"session_id":"q","hook_event_name":"Notification","notification_type":"permission_prompt"})", "q",
         LiveStatus::waiting},
        {"qwen: waiting for a prompt tells nothing new", "qwen", "Notification",
         R"({"session_id":"q","notification_type":"idle_prompt"})", "q", std::nullopt},
        {"qwen: the turn stops", "qwen", "Stop", R"({"session_id":"q"})", "q", LiveStatus::idle},
        {"qwen: the session ends", "qwen", "SessionEnd", R"({"session_id":"q","reason":"prompt_input_exit"})", "q",
         std::nullopt, true},
        // pi's extension and Kilo's plugin name the event on the command line.
        {"pi: a dialog on screen", "pi", "dialog_open", R"({"session_id":"01a2730f-2710","cwd":"/w"})", "01a2730f-2710",
         LiveStatus::waiting},
        {"pi: answered while the agent runs", "pi", "dialog_closed", R"({"session_id":"p","cwd":"/w"})", "p",
         LiveStatus::busy},
        {"pi: the agent is done", "pi", "agent_end", R"({"session_id":"p","cwd":"/w"})", "p", LiveStatus::idle},
        {"pi: the session ends", "pi", "session_shutdown", R"({"session_id":"p","cwd":"/w"})", "p", std::nullopt, true},
        {"kilo: a permission prompt", "kilo", "permission.asked", R"({"session_id":"ses_1","cwd":"/w"})", "ses_1",
         LiveStatus::waiting},
        {"kilo: at rest", "kilo", "session.idle", R"({"session_id":"ses_1","cwd":"/w"})", "ses_1", LiveStatus::idle},
        // What could leave the folder, or is no event at all.
        {"a session id with a slash", "gemini", "BeforeAgent", R"({"session_id":"../../x"})", std::nullopt,
         std::nullopt},
        {"a session id starting with a dot", "gemini", "BeforeAgent", R"({"session_id":".x"})", std::nullopt,
         std::nullopt},
        {"a session id of 200 characters", "codex", "Stop",
         R"({"session_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
         std::nullopt, std::nullopt},
        {"a session id that is a number", "codex", "Stop", R"({"session_id":12})", std::nullopt, std::nullopt},
        {"no JSON", "codex", "Stop", "Stop", std::nullopt, std::nullopt},
        {"an unknown tool", "cursor", "Stop", R"({"session_id":"x"})", std::nullopt, std::nullopt},
    };
    // A failed ASSERT ends the whole test, skipping any later cases, instead of dereferencing an
    // event that is absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto event = readHookEvent(c.tool, c.event, c.payload);
        ASSERT_EQ(event.has_value(), c.session.has_value());
        if (!event) continue;
        EXPECT_EQ(event->session, *c.session);
        EXPECT_EQ(event->status, c.status);
        EXPECT_EQ(event->ended, c.ended);
    }
}

// The payload's hook_event_name gives the status here, because the command line names no event.
// Codex gets nothing on standard output, as out.txt shows.
TEST(Hook, TheCommandWritesARecordOfTheToolsProcessAndRemovesItAtTheEnd) {
    TempHome home;
    const std::string folder = home.path() + "/.run/zivav-areri/live";
    // Run as a tool runs it, through a shell: the record names the process
    // above the shells (here, this test).
    const std::string command =
        std::string(
            "echo '{\"session_id\":\"s-1\",\"cwd\":\"/w\",\"hook_event_name\":\"PermissionRequest\"}' | sh -c '") +
        ZIVAV_CLI_PATH + " hook codex' > " + home.path() + "/out.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(home.path() + "/out.txt"), "");
    const auto record = nlohmann::json::parse(readFile(folder + "/codex-s-1.json"), nullptr, false);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["pid"], ::getpid());
    EXPECT_EQ(record["status"], "waiting");
    EXPECT_EQ(record["tool"], "codex");
    EXPECT_EQ(record["cwd"], "/w");
    auto parsed = parseLiveStatusRecord(record.dump());
    ASSERT_TRUE(parsed);
    // The record's procStart matches the running process, so processIsRunning accepts it. The
    // gemini-old record below has this same pid but procStart "1", which marks it as belonging to
    // a process that is gone.
    EXPECT_TRUE(processIsRunning(parsed->pid, parsed->procStart));

    // Gemini reads standard output as JSON; a record of a process that is gone is dropped.
    home.write(".run/zivav-areri/live/gemini-old.json", R"({"tool":"gemini","sessionId":"old","status":"busy","pid":)" +
                                                            std::to_string(::getpid()) + R"(,"procStart":"1"})");
    // Running any gemini hook drops the stale record, and readFile then gives an empty text. The
    // SessionEnd payload still gets "{}" on output, since that is written for gemini whatever the
    // event.
    Input in(R"({"session_id":"s-2","hook_event_name":"SessionEnd"})");
    std::ostringstream out, err;
    EXPECT_EQ(runHook({"gemini"}, in, out, err), 0);
    EXPECT_EQ(out.str(), "{}\n");
    EXPECT_EQ(readFile(folder + "/gemini-old.json"), "");
    // The command line's SessionEnd is used instead of the payload's Stop. Codex's notify then
    // passes its JSON as the last argument rather than on standard input, and its
    // agent-turn-complete leaves the record at idle.
    const std::string end = std::string("echo '{\"session_id\":\"s-1\",\"hook_event_name\":\"Stop\"}' | ") +
                            ZIVAV_CLI_PATH + " hook codex SessionEnd >/dev/null; " + ZIVAV_CLI_PATH +
                            " hook codex '{\"type\":\"agent-turn-complete\",\"thread-id\":\"s-1\"}'";
    ASSERT_EQ(std::system(end.c_str()), 0);
    EXPECT_EQ(nlohmann::json::parse(readFile(folder + "/codex-s-1.json"), nullptr, false)["status"], "idle");
    // Nothing a tool passes makes it fail; only a command line without a tool does.
    Input junk(std::string(100000, '{'));
    EXPECT_EQ(runHook({"copilot", "preToolUse"}, junk, out, err), 0);
    // Both calls return 1 before they read any input, so the already drained `in` is enough.
    EXPECT_EQ(runHook({}, in, out, err), 1);
    EXPECT_EQ(runHook({"cursor"}, in, out, err), 1);
}

// A tool may keep the hook's standard input open after writing its event: the
// hook returns once it has a whole event, and soon even without one.
TEST(Hook, ReturnsWithoutWaitingForTheEndOfItsInput) {
    // Each child is waited for while its standard input is still open, so a return shows that the
    // hook stopped reading by itself.
    TempHome home;
    const struct {
        const char* name;
        std::string written;
    } cases[] = {
        {"a whole event", R"({"session_id":"s-1","hook_event_name":"PreToolUse","cwd":"/w"})"
                          "\n"},
        {"a whole event in two writes", R"({"session_id":"s-1",)"},
        {"half an event", R"({"session_id":"s-1","hook_event)"},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        Child hook({ZIVAV_CLI_PATH, "hook", "codex", "PreToolUse"}, home.path());
        hook.write(c.written);
        // The first write ends in ',', not in '}', so it is not yet a whole object and the hook
        // polls again. The second write completes it within the one-second deadline.
        if (std::string_view(c.name) == "a whole event in two writes") {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            hook.write(R"("hook_event_name":"PreToolUse"})");
        }
        // "Half an event" and "nothing" return once the second runs out; the ten seconds leave
        // room for that.
        EXPECT_EQ(hook.wait(std::chrono::seconds(10)), 0) << c.name;  // its input still open
        hook.closeInput();
    }
    // Only the two whole PreToolUse events wrote the record. Half an event is not JSON and leaves
    // it as it was, so the status is busy.
    const auto record =
        nlohmann::json::parse(readFile(home.path() + "/.run/zivav-areri/live/codex-s-1.json"), nullptr, false);
    EXPECT_EQ(record["status"], "busy");
}

// "claude" prints its fixed snippet; the other tools' snippets are built from their lists of
// registered events.
TEST(Hook, PrintShowsEachToolsSettings) {
    for (const char* tool : {"gemini", "codex", "copilot", "qwen", "claude"}) {
        SCOPED_TRACE(tool);
        Input in;
        std::ostringstream out, err;
        ASSERT_EQ(runHook({"--print", tool}, in, out, err), 0);
        // Comment lines say where it goes; the rest is the JSON to merge.
        std::string json;
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            // The lines that say where the snippet goes start with '#'. Dropping them leaves only
            // the JSON, which must parse as an object.
            if (!line.starts_with("#")) json += line + "\n";
        }
        const auto settings = nlohmann::json::parse(json, nullptr, false);
        ASSERT_TRUE(settings.is_object()) << out.str();
        ASSERT_TRUE(settings["hooks"].is_object());
        // Each event key must run exactly "zivav-areri hook TOOL EVENT", so the record the hook
        // writes carries the same event name that the tool's settings use.
        for (const auto& [event, entries] : settings["hooks"].items()) {
            const std::string command = entries.dump();
            EXPECT_NE(command.find(std::string("zivav-areri hook ") + tool + " " + event), std::string::npos)
                << command;
        }
    }
    // OpenCode and Kilo CLI run plugins, pi extensions: a module whose events call the hook command.
    Input in;
    std::ostringstream err;
    // Each "@TOOL@" in the plugin text is replaced by the tool's name. The last check shows that
    // no placeholder is left, and the path check shows the name in ~/.config/TOOL/plugin/.
    for (const char* tool : {"opencode", "kilo"}) {
        std::ostringstream plugin;
        ASSERT_EQ(runHook({"--print", tool}, in, plugin, err), 0);
        for (const char* event : {"permission.asked", "permission.replied", "session.status", "session.idle"}) {
            EXPECT_NE(plugin.str().find(std::string("\"") + event + "\""), std::string::npos) << event;
        }
        EXPECT_NE(plugin.str().find(std::string(R"(spawn("zivav-areri", ["hook", ")") + tool + R"(", name])"),
                  std::string::npos);
        EXPECT_NE(plugin.str().find(std::string("~/.config/") + tool + "/plugin/"), std::string::npos);
        EXPECT_EQ(plugin.str().find("@TOOL@"), std::string::npos);
    }
    std::ostringstream extension;
    ASSERT_EQ(runHook({"--print", "pi"}, in, extension, err), 0);
    for (const char* event : {"dialog_open", "dialog_closed", "agent_start", "agent_end", "session_shutdown"}) {
        EXPECT_NE(extension.str().find(std::string("\"") + event + "\""), std::string::npos) << event;
    }
    EXPECT_NE(extension.str().find(R"(spawn("zivav-areri", ["hook", "pi", name])"), std::string::npos);
    // Claude Code's only hook answers permission prompts; an unknown tool is an error that names them.
    std::ostringstream claude;
    EXPECT_EQ(runHook({"--print", "claude"}, in, claude, err), 0);
    EXPECT_NE(claude.str().find("~/.claude/settings.json"), std::string::npos);
    EXPECT_NE(claude.str().find(R"("PermissionRequest": [)"), std::string::npos);
    // Copilot CLI's are user-wide, and its answering hook outlasts the default 30 s.
    std::ostringstream copilot;
    EXPECT_EQ(runHook({"--print", "copilot"}, in, copilot, err), 0);
    EXPECT_NE(copilot.str().find("~/.copilot/hooks/zivav-areri.json"), std::string::npos);
    // Only events for which asksPermission holds get "timeoutSec": 60 in the versioned file. The
    // others keep the tool's own limit.
    EXPECT_NE(copilot.str().find(R"(permissionRequest", "timeoutSec": 60)"), std::string::npos) << copilot.str();
    // "cursor" has no hooks, so the command fails, and the message names the tools that have them.
    // err gathers text across the calls, so find searches all of it.
    EXPECT_EQ(runHook({"--print", "cursor"}, in, claude, err), 1);
    EXPECT_NE(err.str().find("gemini, codex, copilot, opencode, pi, qwen or kilo"), std::string::npos);
}

// A hook command line whose wait is no number of seconds says so and asks
// nothing: the tool's own prompt comes, as without the hook.
TEST(PermissionHook, AWaitThatIsNoNumberOfSecondsIsSaid) {
    TempHome home;
    // "x" is not a number, and "0" and "3601" fall outside 1 to 3600. Each still exits 0, prints
    // nothing to out and asks nothing.
    for (const char* wait : {"x", "0", "3601"}) {
        Input in(R"({"session_id":"s","cwd":"/w","tool_name":"Bash","tool_input":{"command":"ls"}})");
        std::ostringstream out, err;
        EXPECT_EQ(runHook({"codex", "PermissionRequest", "--wait", wait}, in, out, err), 0);
        EXPECT_EQ(out.str(), "");
        EXPECT_TRUE(err.str().ends_with("zivav-areri: --wait needs a number of seconds from 1 to 3600\n")) << wait;
    }
}

// The permission payloads the real tools pass (cut from the lab's captures),
// read into what the person is shown and what the answer is bound to.
TEST(PermissionHook, ReadsEachToolsPayloadAndWritesItsDecision) {
    struct Case {
        const char* tool;
        const char* payload;
        AgentSource source;
        const char* session;
        const char* command;
        const char* description;
    };
    // The Write case shows how an input without a command is shown: the path, then "(5 bytes of
    // content)" for "hello". The WebFetch case has neither a command nor a path, so it is shown as
    // its whole input JSON. A missing description gives "".
    const Case cases[] = {
        {"claude",
         R"({"session_id":"8f83","transcript_path":"/t.jsonl","cwd":"/w/shop","hook_event_name":"PermissionRequest",)"
         R"("tool_name":"Bash","tool_input":{"command":"touch made.txt","description":"Run the command"},)"
         R"("permission_suggestions":[]})",
         AgentSource::claude, "8f83", "touch made.txt", "Run the command"},
        {"codex",
         R"({"session_id":"01a2","turn_id":"t","cwd":"/w/shop","hook_event_name":"PermissionRequest",)"
         R"("tool_name":"Bash","tool_input":{"command":"touch made.txt","description":"The lab asks for it"}})",
         AgentSource::codex, "01a2", "touch made.txt", "The lab asks for it"},
        {"copilot",
         R"({"hookName":"permissionRequest","sessionId":"1f3f","timestamp":1,"cwd":"/w/shop","toolName":"bash",)"
         R"("toolInput":{"command":"touch made.txt"},"permissionSuggestions":[]})",
         AgentSource::copilot, "1f3f", "touch made.txt", ""},
        // An older Copilot passes its arguments as text; an input without a command is shown whole.
        {"copilot", R"({"sessionId":"1f3f","cwd":"/w","toolName":"bash","toolArgs":"{\"command\":\"make\"}"})",
         AgentSource::copilot, "1f3f", "make", ""},
        {"claude",
         R"({"session_id":"s","cwd":"/w","tool_name":"Write","tool_input":{"file_path":"/w/a","content":"hello"}})",
         AgentSource::claude, "s", "/w/a (5 bytes of content)", ""},
        {"claude", R"({"session_id":"s","cwd":"/w","tool_name":"WebFetch","tool_input":{"url":"https://x.y/"}})",
         AgentSource::claude, "s", R"({"url":"https://x.y/"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // The old copilot case passes toolArgs as a text of JSON. It is still parsed into its
        // command, and input stays an object.
        const auto ask = permissionAskFromPayload(c.tool, nlohmann::json::parse(c.payload));
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask->source, c.source);
        EXPECT_EQ(ask->session, c.session);
        EXPECT_EQ(ask->command, c.command);
        EXPECT_EQ(ask->description, c.description);
        EXPECT_EQ(nlohmann::json::parse(ask->input).is_object(), true);
    }
    // A payload with no session_id, one with no tool, and an array that is no object all give no
    // ask.
    for (const char* payload : {R"({"cwd":"/w","tool_name":"Bash","tool_input":{}})", R"({"session_id":"s"})", "[]"}) {
        EXPECT_FALSE(permissionAskFromPayload("claude", nlohmann::json::parse(payload))) << payload;
    }
    // gemini reads no permission ask even from a full claude payload.
    EXPECT_FALSE(permissionAskFromPayload("gemini", nlohmann::json::parse(cases[0].payload)));
    // The event names are matched exactly: copilot's is spelt permissionRequest, and
    // PermissionRequest does not ask.
    EXPECT_TRUE(asksPermission("copilot", "permissionRequest"));
    EXPECT_FALSE(asksPermission("copilot", "PermissionRequest"));
    EXPECT_FALSE(asksPermission("gemini", "BeforeTool"));

    // The decisions are compared as parsed JSON, so key order and spacing do not matter. claude
    // and codex nest the decision under hookSpecificOutput, while copilot's is flat. A copilot
    // deny with an empty message goes out with "Denied in Zivav Areri" in its place.
    const PermissionDecision allow{true, "", ""}, deny{false, "", ""}, denyWhy{false, "use make", ""};
    EXPECT_EQ(nlohmann::json::parse(decisionOutput("claude", allow)),
              nlohmann::json::parse(R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest",)"
                                    R"("decision":{"behavior":"allow"}}})"));
    EXPECT_EQ(nlohmann::json::parse(decisionOutput("codex", denyWhy)),
              nlohmann::json::parse(R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest",)"
                                    R"("decision":{"behavior":"deny","message":"use make"}}})"));
    EXPECT_EQ(nlohmann::json::parse(decisionOutput("copilot", deny)),
              nlohmann::json::parse(R"({"behavior":"deny","message":"Denied in Zivav Areri"})"));
}

}  // namespace
}  // namespace zivav
