// The program as a user runs it: a real process on a fixture home.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "platform/process.hpp"
#include "support/process.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace zivav::testing;

// The exit status and both captured streams of one finished run.
struct ProcessRun {
    int status;
    std::string out;
    std::string err;
};

// Starts the built program on the fixture home with standard input closed. A run that does not end
// within 30 seconds reports status -1, which fails every status check.
ProcessRun runProgram(const TempHome& home, std::vector<std::string> args) {
    // args is taken by value so the program path can be put first, as argv[0].
    args.insert(args.begin(), ZIVAV_CLI_PATH);
    // No desktop session: without --once the program would be the tray application.
    Child child(args, home.path(), {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    child.closeInput();
    const int status = child.wait(std::chrono::seconds(30)).value_or(-1);
    return {status, child.out(), child.err()};
}

TEST(Cli, OnceScansPrintsAndExitsQuietly) {
    TempHome home;
    const TimePoint now = currentTime();
    ClaudeLine l;
    l.cwd = "/nonexistent-zz/src/shop";
    home.write(".claude/projects/-src-shop/7f3c.jsonl",
               claudeUserText(l, now - Seconds(20), "go") +
                   claudeAssistant(l, now - Seconds(10), {{"t", "AskUserQuestion"}}, "tool_use"));
    home.write(".codex/sessions/2026/07/25/rollout-1.jsonl",
               codexSessionMeta(now - Seconds(100), "019b", "/nonexistent-zz/api") +
                   codexEvent(now - Seconds(50), "task_started") + codexCall(now - Seconds(40), "c", "shell"));
    home.claudeRuns("7f3c");
    // --verbose alongside --once still leaves standard error empty.
    ProcessRun r = runProgram(home, {"--verbose", "--once"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::istringstream lines(r.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    // Four rows: a header, one row per agent, and the count line.
    ASSERT_EQ(rows.size(), 4u) << r.out;
    // The header is 88 characters wide.
    EXPECT_EQ(rows[0].size(), 88u);
    EXPECT_TRUE(rows[1].starts_with("codex   working   api ")) << rows[1];  // started earlier
    EXPECT_TRUE(rows[2].starts_with("claude  needsYou  shop ")) << rows[2];
    EXPECT_NE(rows[2].find(" AskUserQuestion "), std::string::npos);
    EXPECT_EQ(rows[3], "2 agents");
}

TEST(Cli, OnceShowsClaudeCodesLiveStatus) {
    TempHome home;
    const TimePoint now = currentTime();
    ClaudeLine l;
    l.cwd = "/nonexistent-zz/src/shop";
    home.write(".claude/projects/-src-shop/" + l.session + ".jsonl",
               claudeUserText(l, now - Seconds(20), "deploy") +
                   claudeAssistant(l, now - Seconds(10), {{"t", "Bash"}}, "tool_use"));
    // This test's own process stands for the running Claude Code.
    const long long pid = ::getpid();
    auto record = [&](const std::string& status) {
        home.write(".claude/sessions/" + std::to_string(pid) + ".json",
                   R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + l.session + R"(","procStart":")" +
                       processStartTime(pid) + R"(","kind":"interactive","status":")" + status + "\"}");
    };
    // The session file ends in a tool_use either way. Only the status in the live record changes
    // the state shown: needsYou for waiting, working for busy.
    record("waiting");
    EXPECT_NE(runProgram(home, {"--once"}).out.find("claude  needsYou  shop"), std::string::npos);
    record("busy");
    EXPECT_NE(runProgram(home, {"--once"}).out.find("claude  working   shop"), std::string::npos);
}

TEST(Cli, OnlyTheExactOptionSelectsTheOneShotReport) {
    TempHome home;
    // The empty string is still passed as an argument of its own.
    for (const char* args : {"-once", "--ONCE", ""}) {
        // The tray application's start, which without a desktop says so and ends.
        ProcessRun r = runProgram(home, {args});
        // Status 1 with the desktop message shows that each of these reached the tray start rather
        // than the report.
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("the tray needs a desktop session"), std::string::npos) << args;
        EXPECT_EQ(r.out.find("agents"), std::string::npos) << args;
    }
    // "--once" anywhere wins over every other argument, and the report
    // writes nothing to standard error, with nothing to show too.
    for (std::vector<std::string> args : {std::vector<std::string>{"x", "--once", "y"},
                                          {"--help", "--once"},
                                          {"--once", "--version"},
                                          {"--serve", "--port", "0", "--once"}}) {
        ProcessRun r = runProgram(home, args);
        EXPECT_EQ(r.status, 0) << args[0];
        // Skipping the header line leaves only the count, since nothing was written to the home.
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "0 agents\n") << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
}

TEST(Cli, HelpVersionAndMalformedArguments) {
    TempHome home;
    ProcessRun help = runProgram(home, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: zivav-areri")) << help.out;
    ProcessRun version = runProgram(home, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zivav-areri " ZIVAV_VERSION "\n");
    // --port is the last argument, with no number after it, so parsing fails. The result is status
    // 2, nothing on standard output, and one prefixed line on standard error.
    ProcessRun bad = runProgram(home, {"--serve", "--port"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "zivav-areri: --port needs a number from 1 to 65535\n");
}

}  // namespace
}  // namespace zivav
