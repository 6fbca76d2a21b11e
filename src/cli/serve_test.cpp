// The whole path as people use it: transcripts on disk, `zivav-areri --serve`,
// and `zivav-tv` pairing and watching over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "board.hpp"
#include "cli/table.hpp"
#include "link/frames.hpp"
#include "link/message.hpp"
#include "model/graphemes.hpp"
#include "support/fixture_home.hpp"
#include "support/ports.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;
using namespace zivav::testing;
using nlohmann::json;
using tv::lowered;

// Rows of the one-shot table without their last column, the age.
std::vector<std::string> rowsWithoutAge(const std::string& table) {
    std::vector<std::string> rows;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        // The header row starts with "SOURCE" and the footer ends with " agents"; both are skipped
        // so that only agent rows are compared.
        if (line.starts_with("SOURCE") || line.ends_with(" agents")) continue;
        // Cutting at the last space drops the age column, which differs between two reports made
        // moments apart. For example, "claude  shop  working  3s" becomes "claude  shop  working".
        // A line with no space keeps all of its text, because rfind gives npos.
        rows.push_back(line.substr(0, line.rfind(' ')));
    }
    return rows;
}

// Gives each test a fresh home holding three agents, a free port, and a running `--serve` child in
// that home. The tests then drive it with zivav-tv children and with one-shot zivav-areri commands
// that run in the same home.
class ServeAndWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // The agents are stamped with the current time, so the server's first scan sees them as of
        // now.
        writeThreeAgents(home_, currentTime());
        server_ = std::make_unique<Child>(
            std::vector<std::string>{ZIVAV_CLI_PATH, "--serve", "--port", std::to_string(port_)}, home_.path());
        // The assertion in SetUp stops the test before its body runs if the listener never comes
        // up, and it prints the server's standard error.
        ASSERT_TRUE(waitForLog("listening on :" + std::to_string(port_))) << server_->err();
    }

    bool waitForLog(const std::string& text) {
        // Polls up to 500 times at 10 ms, about five seconds in all. The whole standard error so
        // far is searched, so a line logged before the call also counts.
        for (int i = 0; i < 500; ++i) {
            if (server_->err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // zivav-tv with `args`, talking to the server on `port` (this fixture's by default).
    std::unique_ptr<Child> tv(const TempHome& tvHome, std::vector<std::string> args, std::uint16_t port = 0) {
        args.insert(args.begin(), ZIVAV_TV_PATH);
        for (std::string extra : {"--host", "127.0.0.1", "--port"}) args.push_back(extra);
        args.push_back(std::to_string(port != 0 ? port : port_));
        return std::make_unique<Child>(args, tvHome.path());
    }

    // Runs `zivav-tv pair` and answers the server's question with `answer`
    // (on another server when given).
    std::unique_ptr<Child> pairAnswering(const TempHome& tvHome, const std::string& name, const std::string& answer,
                                         Child* server = nullptr, std::uint16_t port = 0) {
        // With no server given, the question is looked for on this fixture's server and answered
        // there.
        if (server == nullptr) server = server_.get();
        auto pair = tv(tvHome, {"pair", "--name", name}, port);
        // The name is quoted exactly as the server prints it, so the question's text ends just
        // before the code.
        const std::string question = "\"" + name + "\" wants to show your agents. Code ";
        EXPECT_TRUE(server->waitForOutput(question, 10s)) << server->out() << server->err();
        // The code on the computer is the code on the TV.
        const std::string out = server->out();
        // Takes the seven characters that follow the first such question in the server's output as
        // the pairing code.
        const std::string code = out.substr(out.find(question) + question.size(), 7);
        // The TV must show the same code followed by a colon, which proves both sides derived it
        // alike.
        EXPECT_TRUE(pair->waitForOutput("Code " + code + ":", 10s)) << pair->out();
        // The server's own line must continue with "Code <code>. Allow? [y/N]" before any answer
        // is typed.
        EXPECT_NE(out.find("Code " + code + ". Allow? [y/N]"), std::string::npos);
        // The answer goes to the server's standard input. The pairing child is returned unwaited,
        // so each caller checks its exit status itself.
        server->write(answer + "\n");
        return pair;
    }

    // freePort runs once per fixture object, so each test listens on its own port.
    const std::uint16_t port_ = freePort();
    TempHome home_;
    std::unique_ptr<Child> server_;
};

TEST_F(ServeAndWatch, PairedTVReceivesWhatTheOneShotReportShows) {
    TempHome tvHome;
    // Answering "y" pairs the TV, and its state under tvHome is then used by the watch below.
    auto pair = pairAnswering(tvHome, "Living Room", "y");
    ASSERT_EQ(pair->wait(10s), 0) << pair->out() << pair->err();
    EXPECT_TRUE(waitForLog("paired with Living Room"));

    // `--count 1` makes watch exit after one snapshot, so wait() returns its status rather than
    // timing out.
    auto watch = tv(tvHome, {"watch", "--json", "--count", "1"});
    ASSERT_EQ(watch->wait(10s), 0) << watch->err();
    // Only the first line of output is decoded, since one snapshot is one JSON line.
    auto snapshot = decodeSnapshot(watch->out().substr(0, watch->out().find('\n')));
    ASSERT_TRUE(snapshot) << watch->out();
    ASSERT_EQ(snapshot->agents.size(), 3u);

    Child once({ZIVAV_CLI_PATH, "--once"}, home_.path());
    ASSERT_EQ(once.wait(10s), 0);
    std::string received;
    // Renders each received agent as the one-shot table would. The vector comparison below then
    // checks that the TV got the same agents, in the same order, as `--once` prints.
    for (const auto& agent : snapshot->agents) received += tableRow(agent, currentTime()) + "\n";
    EXPECT_EQ(rowsWithoutAge(received), rowsWithoutAge(once.out()));
    EXPECT_TRUE(waitForLog("TV connected: Living Room"));

    // SIGTERM ends the server's loop through its signal thread; status 0 is what runServe returns
    // after a normal stop.
    server_->signal(SIGTERM);
    EXPECT_EQ(server_->wait(10s), 0) << server_->err();
}

TEST_F(ServeAndWatch, RefusedPairingFailsWithDenied) {
    TempHome tvHome;
    // A "n" answer refuses the pairing, so the TV must exit nonzero and say "denied".
    auto pair = pairAnswering(tvHome, "Den", "n");
    auto status = pair->wait(10s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(pair->err().find("denied"), std::string::npos) << pair->err();
    EXPECT_TRUE(waitForLog("refused Den: denied"));
    // SIGINT is handled like SIGTERM, and it too ends with status 0.
    server_->signal(SIGINT);
    EXPECT_EQ(server_->wait(10s), 0);
}

// The computer restarts under a watching TV: it waits, reconnects, and goes on.
TEST_F(ServeAndWatch, WatchReconnectsAfterTheComputerRestarts) {
    TempHome tvHome;
    auto pair = pairAnswering(tvHome, "Living Room", "y");
    ASSERT_EQ(pair->wait(10s), 0) << pair->err();
    auto watch = tv(tvHome, {"watch", "--json", "--count", "3"});
    // One newline means at least one snapshot arrived before the server is stopped.
    ASSERT_TRUE(watch->waitForOutput("\n", 10s)) << watch->err();
    server_->signal(SIGTERM);
    ASSERT_EQ(server_->wait(10s), 0);
    // Waits up to about five seconds for watch to notice the loss and announce its first
    // one-second retry.
    for (int i = 0; i < 500 && watch->err().find("reconnecting in 1 s") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(watch->err().find("zivav-tv: connection lost"), std::string::npos) << watch->err();
    // Restarting on the same port and home keeps the earlier pairing, so watch can resume without
    // pairing again.
    server_ = std::make_unique<Child>(
        std::vector<std::string>{ZIVAV_CLI_PATH, "--serve", "--port", std::to_string(port_)}, home_.path());
    // Watch asked for three snapshots, split across both server runs. It exits 0 only once the
    // third arrives.
    EXPECT_EQ(watch->wait(20s), 0) << watch->err();
    std::istringstream lines(watch->out());
    int snapshots = 0;
    // Counts only the lines that decode as snapshots, so any other line in the output adds
    // nothing.
    for (std::string line; std::getline(lines, line);) snapshots += decodeSnapshot(line).has_value();
    EXPECT_EQ(snapshots, 3);
}

// One TV paired with two computers: `watch --all` shows both in one table and
// keeps a lost computer's rows, marked, while it reconnects.
TEST_F(ServeAndWatch, WatchAllMergesEveryPairedComputer) {
    TempHome otherHome;
    // The "other-" prefix makes the second computer's rows countable apart from this one's.
    writeThreeAgents(otherHome, currentTime(), "other-");
    const std::uint16_t otherPort = freePort();
    Child other({ZIVAV_CLI_PATH, "--serve", "--port", std::to_string(otherPort)}, otherHome.path());
    // This loop has no assertion: if the other server never logs "listening on :", pairing with it
    // fails below instead.
    for (int i = 0; i < 500 && other.err().find("listening on :") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    TempHome tvHome;
    ASSERT_EQ(pairAnswering(tvHome, "Den", "y")->wait(10s), 0);
    // The same TV name is used on both computers; the TV state then holds two paired computers.
    ASSERT_EQ(pairAnswering(tvHome, "Den", "y", &other, otherPort)->wait(10s), 0);

    // `--all` takes no host or port, so it reads every paired computer from the TV's state under
    // tvHome.
    Child watch({ZIVAV_TV_PATH, "watch", "--all"}, tvHome.path());
    // Each update prints the whole table; wait for one that holds both computers' agents.
    auto lastTable = [&] {
        // Each update reprints the table. The last "COMPUTER " header, up to its " agents" footer,
        // is the newest table.
        const std::string out = watch.out();
        const auto start = out.rfind("COMPUTER ");
        const auto end = out.find(" agents\n", start);
        // If either marker is missing, the empty string gives zero rows, so merged() stays false
        // and polling goes on.
        return start == std::string::npos || end == std::string::npos ? std::string() : out.substr(start, end - start);
    };
    auto rowsOf = [](const std::string& table, const std::string& needle) {
        std::istringstream lines(table);
        int n = 0;
        // Counts lines that contain the needle, not occurrences, so one row with it twice still
        // counts once.
        for (std::string line; std::getline(lines, line);) n += line.find(needle) != std::string::npos;
        return n;
    };
    // Both computers' rows: the other's three, and this one's question beside the other's.
    auto merged = [&] { return rowsOf(lastTable(), " other-") == 3 && rowsOf(lastTable(), "needsYou ") == 2; };
    // Polls up to 1000 times at 10 ms, about ten seconds, because the two computers' first
    // snapshots arrive separately.
    for (int i = 0; i < 1000 && !merged(); ++i) std::this_thread::sleep_for(10ms);
    std::string table = lastTable();
    ASSERT_EQ(rowsOf(table, " other-"), 3) << watch.out() << watch.err();
    EXPECT_EQ(rowsOf(table, "needsYou "), 2) << table;
    // No row may be marked lost while both computers still run.
    EXPECT_EQ(rowsOf(table, " lost "), 0) << table;
    // Needs-you rows first.
    std::istringstream lines(table);
    std::string header, first;
    // The first line is the header, so the second is the first agent row, which must be a
    // needs-you row.
    std::getline(lines, header);
    std::getline(lines, first);
    EXPECT_NE(first.find("needsYou"), std::string::npos) << table;

    // Stopping the other computer must leave its rows in watch's table, marked, rather than
    // removing them.
    other.signal(SIGTERM);
    ASSERT_EQ(other.wait(10s), 0);
    for (int i = 0; i < 1000 && watch.out().find("reconnecting…") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const std::string out = watch.out();
    const std::string afterLoss = out.substr(out.rfind("COMPUTER "));
    // All three of the other computer's rows are kept and marked " lost " in the table printed
    // after the loss.
    EXPECT_EQ(rowsOf(afterLoss, " lost "), 3) << afterLoss;
    EXPECT_NE(afterLoss.find(" reconnecting…"), std::string::npos) << afterLoss;
    EXPECT_NE(watch.err().find(": connection lost"), std::string::npos) << watch.err();
}

// The exit status and both streams of one finished zivav-areri command.
struct CliRun {
    int status;
    std::string out, err;
};
CliRun runCli(const TempHome& home, std::vector<std::string> args) {
    args.insert(args.begin(), ZIVAV_CLI_PATH);
    Child child(args, home.path());
    // Standard input is closed, so a command that reads the terminal sees end of input at once.
    child.closeInput();
    // A command still running after 20 s is reported with status -1.
    const int status = child.wait(20s).value_or(-1);
    return {status, child.out(), child.err()};
}

// A server started without a terminal (its input ended) pairs through
// --approve; --tvs and --forget reach it through its control socket.
TEST_F(ServeAndWatch, TerminalToolsReachTheRunningServer) {
    // With its input closed, the server cannot ask pairing questions itself; --approve has to
    // attach to do so.
    server_->closeInput();
    ASSERT_TRUE(server_->waitForOutput("Standard input ended", 10s)) << server_->out();
    Child approve({ZIVAV_CLI_PATH, "--approve"}, home_.path());
    // --approve reaches the running server through its control socket and says it attached before
    // any question comes.
    ASSERT_TRUE(approve.waitForOutput("Attached to the running Zivav Areri", 10s)) << approve.err();
    TempHome tvHome;
    auto pair = tv(tvHome, {"pair", "--name", "Living Room"});
    ASSERT_TRUE(approve.waitForOutput("\"Living Room\" wants to show your agents. Code ", 10s)) << approve.out();
    // The answer has a leading space and a capital letter and is still taken as yes.
    approve.write(" Yes\n");
    ASSERT_EQ(pair->wait(10s), 0) << pair->err();

    auto watch = tv(tvHome, {"watch", "--json"});
    ASSERT_TRUE(waitForLog("TV connected: Living Room"));
    CliRun tvs = runCli(home_, {"--tvs"});
    EXPECT_EQ(tvs.status, 0) << tvs.err;
    EXPECT_TRUE(tvs.out.starts_with("NAME ")) << tvs.out;
    EXPECT_NE(tvs.out.find("\nLiving Room "), std::string::npos) << tvs.out;
    // The last two columns read "no" and "yes": the TV may not answer permission requests, and it
    // is connected.
    EXPECT_TRUE(tvs.out.ends_with(" no      yes\n")) << tvs.out;  // answers nothing, connected
    // --tv-answers on flips only the first of those columns, as the next listing shows.
    EXPECT_EQ(runCli(home_, {"--tv-answers", "Living Room", "on"}).status, 0);
    EXPECT_TRUE(runCli(home_, {"--tvs"}).out.ends_with(" yes     yes\n"));

    CliRun forget = runCli(home_, {"--forget", "Living Room"});
    EXPECT_EQ(forget.status, 0) << forget.err;
    EXPECT_TRUE(forget.out.starts_with("Forgot \"Living Room\" (")) << forget.out;
    // Its connection is closed, and coming back it is refused: a refusal is final.
    EXPECT_EQ(watch->wait(20s), 2) << watch->err();
    EXPECT_EQ(runCli(home_, {"--tvs"}).out, "No TV is paired yet.\n");
}

// An agent tool's hook hands its permission prompt to the running server;
// --requests lists it, --deny and --allow answer it, and the hook prints the
// tool's decision. With its wait run out it prints nothing: the terminal asks.
TEST_F(ServeAndWatch, APermissionHookIsAnsweredFromTheTerminalTools) {
    // Runs `zivav-areri hook <tool> <event> ...` in this home and writes the tool's JSON payload
    // to the hook's standard input.
    const auto hook = [&](std::vector<std::string> args, const std::string& payload) {
        args.insert(args.begin(), {ZIVAV_CLI_PATH, "hook"});
        auto child = std::make_unique<Child>(args, home_.path());
        child->write(payload);
        return child;
    };
    const auto waitingLine = [&](const std::string& command) {
        // Polls --requests up to 500 times at 20 ms, about ten seconds, and returns the whole
        // listing once it holds `command`. It returns an empty string if the command never shows.
        for (int i = 0; i < 500; ++i) {
            const CliRun requests = runCli(home_, {"--requests"});
            if (requests.out.find(command) != std::string::npos) return requests.out;
            std::this_thread::sleep_for(20ms);
        }
        return std::string();
    };
    // The command ends in U+202E, a right-to-left override. The listing and the log must show it
    // escaped, not let it reorder the line.
    auto claude = hook({"claude", "PermissionRequest"},
                       R"({"session_id":"s1","cwd":")" + home_.path() +
                           R"(","hook_event_name":"PermissionRequest","tool_name":"Bash",)"
                           R"("tool_input":{"command":"rm -rf build\u202e","description":"Clean"}})");
    const std::string line = waitingLine("rm -rf build");
    ASSERT_FALSE(line.empty()) << server_->err();
    // One line, its id first, the bidi override shown, not obeyed.
    EXPECT_NE(line.find("claude in "), std::string::npos) << line;
    // A Claude request is marked as still having its own prompt on screen. Two spaces then
    // separate that mark from the command.
    EXPECT_NE(line.find("[Its prompt is on screen too]  rm -rf build\\u{202E}\n"), std::string::npos) << line;
    // The id is the listing's first word; only one request waits here, so the listing's first word
    // is this request's id.
    const std::string id = line.substr(0, line.find(' '));

    // The first four characters of the id are enough when they name exactly one request. The
    // message becomes the deny reason in the hook's output.
    CliRun deny = runCli(home_, {"--deny", id.substr(0, 4), "use make clean"});
    EXPECT_EQ(deny.status, 0) << deny.err;
    EXPECT_EQ(claude->wait(10s), 0);
    EXPECT_EQ(json::parse(claude->out()),
              json::parse(R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest",)"
                          R"("decision":{"behavior":"deny","message":"use make clean"}}})"));
    // The server's log names who answered and shows the command with the same escape used in the
    // listing.
    EXPECT_TRUE(waitForLog("denied at the terminal: `rm -rf build\\u{202E}` in ")) << server_->err();
    // An answered request cannot be answered again: the second answer fails with status 1 and says
    // it is too late.
    CliRun again = runCli(home_, {"--allow", id});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("too late: it was already answered"), std::string::npos) << again.err;

    // Copilot's payload uses camelCase keys (sessionId, toolName, toolInput), which
    // permissionAskFromPayload reads as alternatives.
    auto copilot = hook({"copilot", "permissionRequest"},
                        R"({"sessionId":"s2","cwd":"/tmp","toolName":"bash","toolInput":{"command":"make"}})");
    // The two leading spaces match the gap before the command column, so "make" cannot match the
    // line anywhere else.
    const std::string copilotLine = waitingLine("  make");
    ASSERT_FALSE(copilotLine.empty());
    // A Copilot request shows the seconds left before its own terminal asks, since that tool shows
    // no prompt while the hook runs.
    EXPECT_NE(copilotLine.find(" s before its terminal asks]"), std::string::npos) << copilotLine;
    EXPECT_EQ(runCli(home_, {"--allow", copilotLine.substr(0, 8)}).status, 0);
    EXPECT_EQ(copilot->wait(10s), 0);
    // Copilot reads a bare verdict object, without the hookSpecificOutput wrapper that Claude and
    // Codex get.
    EXPECT_EQ(json::parse(copilot->out()), json::parse(R"({"behavior":"allow"})"));

    // With `--wait 1` and nobody answering, the hook's deadline passes after about a second.
    auto codex = hook({"codex", "PermissionRequest", "--wait", "1"},
                      R"({"session_id":"s3","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"ls"}})");
    EXPECT_EQ(codex->wait(10s), 0);
    // The hook prints nothing when its wait runs out, so the tool asks as it would without the
    // hook.
    EXPECT_EQ(codex->out(), "");
    // After the wait ran out, --requests finds nothing waiting, so the server no longer lists the
    // request.
    EXPECT_EQ(runCli(home_, {"--requests"}).out, "No permission request is waiting.\n");
}

// --serve's own terminal asks permission requests as it asks pairing
// requests: printed as they come, answered by "allow ID" typed there.
TEST_F(ServeAndWatch, ItsOwnTerminalAnswersAPermissionRequest) {
    Child codex({ZIVAV_CLI_PATH, "hook", "codex", "PermissionRequest"}, home_.path());
    // The command carries an escape character and a clear-screen sequence. The server's terminal
    // must print it escaped, not run it.
    codex.write(R"({"session_id":"s3","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"make\u001b[2J"}})");
    // The request is printed on the server's own terminal as a heading line and then the command
    // on an indented line of its own.
    ASSERT_TRUE(server_->waitForOutput("asks to run (Bash):\n    make\\u{001B}[2J\n", 10s)) << server_->out();
    const std::string out = server_->out();
    const std::string typeHint = "Type \"allow ";
    // The id is the eight characters after the typing hint `Type "allow `.
    const std::string id = out.substr(out.find(typeHint) + typeHint.size(), 8);
    // A line longer than anyone types is dropped; the next is read as ever.
    server_->write("deny " + std::string(100000, 'x') + "\ndeny zzzz\n");
    // The second line is read as usual, and "zzzz" names no waiting request, so the terminal says
    // so.
    EXPECT_TRUE(server_->waitForOutput("no request waits with the id \"zzzz\"", 10s)) << server_->out();
    // No part of the long line is echoed back as an id.
    EXPECT_EQ(server_->out().find("\"xxxx"), std::string::npos);
    // "allow <id>" typed on the server's terminal is taken by its permission handling before the
    // pairing prompt sees the line.
    server_->write("allow " + id + "\n");
    EXPECT_EQ(codex.wait(10s), 0);
    EXPECT_EQ(json::parse(codex.out()), json::parse(R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest",)"
                                                    R"("decision":{"behavior":"allow"}}})"));
    // The log names the terminal as the answerer and shows the escaped command.
    EXPECT_TRUE(waitForLog("allowed at the terminal: `make\\u{001B}[2J` in ")) << server_->err();
}

// No monitor runs: the hook prints nothing, and the tool asks as without it.
TEST(Serve, APermissionHookWithoutAMonitorGivesNoDecision) {
    TempHome home;
    // A fresh home with no server, so nothing listens on the control socket.
    Child claude({ZIVAV_CLI_PATH, "hook", "claude", "PermissionRequest"}, home.path());
    claude.write(R"({"session_id":"s1","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"ls"}})");
    EXPECT_EQ(claude.wait(10s), 0);
    EXPECT_EQ(claude.out(), "");
    // The hook must stay silent on both streams and exit 0, so the tool's own prompt goes ahead.
    EXPECT_EQ(claude.err(), "");
    const CliRun requests = runCli(home, {"--requests"});
    // --requests, unlike the hook, fails with status 1 and says no server is running.
    EXPECT_EQ(requests.status, 1);
    EXPECT_NE(requests.err.find("no Zivav Areri is running"), std::string::npos) << requests.err;
}

TEST(Serve, TerminalToolsUseThePairingFileWhenNoServerRuns) {
    TempHome home;
    // Two TVs share one name and differ only in id, which makes the name ambiguous for the
    // commands below.
    home.write(".local/share/zivav-areri/pairings.json",
               R"({"serverID":"S","tvs":[{"id":"tv-1","name":"Kitchen","secret":"AAAA","pairedAt":1.5},)"
               R"({"id":"tv-2","name":"Kitchen","secret":"AAAA","pairedAt":2.5}]})");
    CliRun tvs = runCli(home, {"--tvs"});
    EXPECT_EQ(tvs.status, 0);
    EXPECT_NE(tvs.out.find("\nKitchen                  tv-1 "), std::string::npos) << tvs.out;
    // With no server, the live column shows "-" and a closing note says why live status is
    // unknown.
    EXPECT_TRUE(tvs.out.ends_with(" -\n(no Zivav Areri is running: live status unknown)\n")) << tvs.out;
    CliRun ambiguous = runCli(home, {"--forget", "Kitchen"});
    EXPECT_EQ(ambiguous.status, 1);
    // A name that matches two TVs is refused with status 1, and the message points to the id as
    // the way to choose.
    EXPECT_EQ(ambiguous.err,
              "zivav-areri: more than one paired TV is called \"Kitchen\"; give its id (zivav-areri --tvs)\n");
    CliRun answers = runCli(home, {"--tv-answers", "tv-1", "on"});
    // Naming the TV by id works without a server and reports the change on standard output.
    EXPECT_EQ(answers.out, "\"Kitchen\" may answer the agents' permission requests now.\n") << answers.err;
    // The change is written to the pairing file itself, since no server exists to hold it.
    EXPECT_NE(readFile(home.path() + "/.local/share/zivav-areri/pairings.json").find("\"answers\":true"),
              std::string::npos);
    const std::string listed = runCli(home, {"--tvs"}).out;
    const auto kitchen = listed.find("\nKitchen                  tv-1 ");
    ASSERT_NE(kitchen, std::string::npos) << listed;
    // Takes the last ten characters of the tv-1 row, up to its newline. "yes" there means it may
    // answer, and "-" means live status unknown.
    EXPECT_EQ(listed.substr(listed.find('\n', kitchen + 1) - 10, 10), " yes     -") << listed;  // answers, live unknown
    // Turning answers off by the shared name fails for the same ambiguity as forgetting by it.
    EXPECT_EQ(runCli(home, {"--tv-answers", "Kitchen", "off"}).status, 1);                      // two are called so
    CliRun forget = runCli(home, {"--forget", "tv-2"});
    EXPECT_EQ(forget.out, "Forgot \"Kitchen\" (tv-2).\n");
    // Once tv-2 is gone, "Kitchen" names only one TV, so forgetting by name succeeds.
    EXPECT_EQ(runCli(home, {"--forget", "Kitchen"}).status, 0);
    EXPECT_EQ(runCli(home, {"--tvs"}).out, "No TV is paired yet.\n");
    // --approve needs a running server; the pairing file is no substitute, so it fails with status
    // 1.
    CliRun approve = runCli(home, {"--approve"});
    EXPECT_EQ(approve.status, 1);
    EXPECT_TRUE(approve.err.starts_with("zivav-areri: no Zivav Areri is running for this user")) << approve.err;
}

// A server whose standard input has ended can answer nobody: each TV hears so at once.
TEST_F(ServeAndWatch, EndOfInputRefusesPairingAtOnce) {
    // A server that has lost its input can answer no pairing questions.
    server_->closeInput();
    ASSERT_TRUE(server_->waitForOutput("Standard input ended", 10s)) << server_->out();
    TempHome tvHome;
    auto pair = tv(tvHome, {"pair", "--name", "Den"});
    // The TV is refused at once with status 2, and the reason names that nobody answered on the
    // computer.
    EXPECT_EQ(pair->wait(10s), 2) << pair->err();
    EXPECT_NE(pair->err().find("refused: denied (nobody answered on the computer)"), std::string::npos) << pair->err();
    EXPECT_TRUE(waitForLog("refused Den: denied (nobody answered)")) << server_->err();
}

TEST_F(ServeAndWatch, UnknownTVIsUnpaired) {
    TempHome tvHome;
    // The TV's state holds an id this server never paired with.
    tvHome.write(
        ".local/share/zivav-tv/state.json",
        R"({"tvID":"never-paired","tvName":"Attic","secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","port":1})");
    auto watch = tv(tvHome, {"watch", "--json"});
    auto status = watch->wait(10s);
    ASSERT_TRUE(status);
    // The server does not know this TV, so watch exits nonzero and says "unpaired".
    EXPECT_NE(*status, 0);
    EXPECT_NE(watch->err().find("unpaired"), std::string::npos) << watch->err();
}

TEST(Serve, ListenerThatCannotStartIsReported) {
    TempHome home, other;
    // Two servers in separate homes share one port, so only the first can bind it.
    const std::string port = std::to_string(freePort());
    Child first({ZIVAV_CLI_PATH, "--serve", "--port", port}, home.path());
    for (int i = 0; i < 500 && first.err().find("listening") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    Child second({ZIVAV_CLI_PATH, "--serve", "--port", port}, other.path());
    // The second fails to listen and exits with status 1, as runServe returns when start() gives
    // an error.
    EXPECT_EQ(second.wait(10s), 1);
    EXPECT_NE(second.err().find("] Couldn't start on port " + port + ": Address already in use\n"), std::string::npos)
        << second.err();
    EXPECT_NE(
        readFile(other.path() + "/.local/state/zivav-areri/zivav-areri.log").find("Couldn't start on port " + port),
        std::string::npos);
}

TEST(TvCli, HelpVersionUsageAndExitStatuses) {
    TempHome home;
    // Runs zivav-tv in this home with input closed and returns its status and both streams.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ZIVAV_TV_PATH);
        Child child(args, home.path());
        child.closeInput();
        const int status = child.wait(20s).value_or(-1);
        return std::tuple(status, child.out(), child.err());
    };
    auto [help, helpOut, helpErr] = run({"--help"});
    EXPECT_EQ(help, 0);
    EXPECT_TRUE(helpOut.starts_with("usage: zivav-tv pair")) << helpOut;
    // --version wins even after a command word and prints only the version line.
    EXPECT_EQ(std::get<1>(run({"watch", "--version"})), "zivav-tv " ZIVAV_VERSION "\n");
    const std::pair<std::vector<std::string>, std::string> malformed[] = {
        {{}, "a command is needed: pair, watch, show, list or forget (see --help)"},
        {{"forget"}, "forget needs the name or id of a paired computer"},
        {{"list", "all"}, "list takes no arguments, not \"all\""},
        {{"watch", "--count", "0"}, "--count needs a number from 1 to 1000000000"},
        {{"pair", "--port"}, "--port needs a number from 1 to 65535"},
        {{"pair", "--json"}, "unknown argument \"--json\" for pair (see --help)"},
        {{"watch", "--all", "--json"},
         "--all watches every paired computer: it takes neither --json, --host nor --port"},
        {{"show", "--port", "5000"}, "--port needs a --host before it"},
        {{"show", "--all"}, "unknown argument \"--all\" for show (see --help)"},
    };
    // Every malformed command line exits with status 64, and standard error holds exactly the
    // prefixed message.
    for (const auto& [args, error] : malformed) {
        auto [status, out, err] = run(args);
        EXPECT_EQ(status, 64) << error;
        EXPECT_EQ(err, "zivav-tv: " + error + "\n");
    }
    // The board without a display says what to use instead.
    Child show({ZIVAV_TV_PATH, "show"}, home.path(), {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    // show exits 1 and points to `watch --all` instead.
    EXPECT_EQ(show.wait(20s), 1);
    EXPECT_NE(show.err().find("zivav-tv watch --all"), std::string::npos) << show.err();

    // Nobody listens on that port: the computer cannot be reached.
    auto [status, out, err] = run({"pair", "--host", "127.0.0.1", "--port", std::to_string(freePort())});
    // A port with nobody listening gives status 5 and a "cannot reach the computer" message.
    EXPECT_EQ(status, 5) << err;
    EXPECT_TRUE(err.starts_with("zivav-tv: cannot reach the computer: ")) << err;

    // A damaged state is said, never taken for no pairing at all.
    const std::string state = home.write(".local/share/zivav-tv/state.json", "{\"tvID\": 12");
    // Each command fails the same way on the damaged state: status 1, nothing on standard output,
    // and a message naming the file and what pair will do.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"forget", "Studio"}, {"watch"}}) {
        auto [damaged, listed, why] = run(args);
        EXPECT_EQ(damaged, 1) << args[0];
        EXPECT_EQ(listed, "") << args[0];
        EXPECT_EQ(why, "zivav-tv: " + state +
                           " cannot be read (it is not a state zivav-tv wrote); zivav-tv pair moves it aside and "
                           "starts afresh\n")
            << args[0];
    }
}

// Without a private folder for the control socket (another user's, or not a
// folder) and with no pairing file, --tvs cannot tell whether a server runs
// and holds pairings: it says so.
TEST(Serve, TheTVListSaysWhyItCannotAskTheServer) {
    TempHome home;
    // A file sits where the runtime folder for the control socket would go, and no pairing file
    // exists.
    home.write(".run/zivav-areri", "not a folder");
    CliRun tvs = runCli(home, {"--tvs"});
    EXPECT_EQ(tvs.status, 1);
    EXPECT_EQ(tvs.out, "");
    // The message gives both reasons: there is no pairing file, and the folder that should hold
    // the socket is not a folder.
    EXPECT_TRUE(tvs.err.starts_with("zivav-areri: no pairing file, and a running Zivav Areri cannot be asked: " +
                                    home.path() + "/.run/zivav-areri is not a folder"))
        << tvs.err;
}

// Two servers of one user would overwrite each other's pairings.
TEST(Serve, SecondServerOfTheSamePairingsDoesNotStart) {
    TempHome home;
    Child first({ZIVAV_CLI_PATH, "--serve", "--port", std::to_string(freePort())}, home.path());
    for (int i = 0; i < 500 && first.err().find("listening") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    // Same home, so same pairings, but a different port. It is the pairings, not the port, that
    // stop the second server.
    Child second({ZIVAV_CLI_PATH, "--serve", "--port", std::to_string(freePort())}, home.path());
    EXPECT_EQ(second.wait(10s), 1);
    // The refusal names the first server's pid, so the user can tell which process holds the
    // pairings.
    EXPECT_TRUE(second.err().ends_with("] Couldn't start: another Zivav Areri is serving these pairings (pid " +
                                       std::to_string(first.pid()) + ")\n"))
        << second.err();
}

// A command that only looks never rewrites the pairings: a damaged file is
// named, left where it is, and left to the server's next start to move aside.
TEST(Serve, TerminalToolsNeverRepairADamagedPairingFile) {
    TempHome home;
    const std::string path =
        home.write(".local/share/zivav-areri/pairings.json", R"({"serverID":"S","tvs":[{"id":1}]})");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--tvs"}, {"--forget", "tv-1"}}) {
        CliRun run = runCli(home, args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        // The error names the damaged file, says it was left as it is, and mentions an
        // ".unreadable-" name.
        EXPECT_NE(run.err.find(path + " is damaged and was left as it is"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(".unreadable-"), std::string::npos) << run.err;
        // The file's bytes are unchanged after each command.
        EXPECT_EQ(readFile(path), R"({"serverID":"S","tvs":[{"id":1}]})");
    }
    // The first entry in the folder is still pairings.json; with the unchanged bytes, this shows
    // the file was not moved aside.
    EXPECT_EQ(std::filesystem::directory_iterator(home.path() + "/.local/share/zivav-areri")->path().filename(),
              "pairings.json");
}

// Without a private runtime folder the control socket cannot be made: the
// server says so, and the tools say why they cannot reach it.
TEST(Serve, AMissingControlSocketIsSaidWithItsReason) {
    TempHome home;
    // A file where the runtime folder should be leaves the server no place for its control socket.
    home.write(".run/zivav-areri", "a file where the folder should be");
    const std::string port = std::to_string(freePort());
    Child server({ZIVAV_CLI_PATH, "--serve", "--port", port}, home.path());
    for (int i = 0; i < 500 && server.err().find("listening") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    const std::string reason = home.path() + "/.run/zivav-areri is not a folder; set XDG_RUNTIME_DIR";
    // The server still starts listening on its port, but it logs that it has no control socket and
    // gives the reason.
    EXPECT_NE(server.err().find("control socket: none, as " + reason), std::string::npos) << server.err();
    EXPECT_NE(readFile(home.path() + "/.local/state/zivav-areri/zivav-areri.log").find(reason), std::string::npos);
    CliRun approve = runCli(home, {"--approve"});
    EXPECT_EQ(approve.status, 1);
    // --approve has only the socket to go by, so it fails with status 1 and repeats the reason.
    EXPECT_NE(approve.err.find("no running Zivav Areri can be reached: " + reason), std::string::npos) << approve.err;
    CliRun tvs = runCli(home, {"--tvs"});
    EXPECT_EQ(tvs.status, 1);
    // --tvs also says that the server has no control socket, and why.
    EXPECT_NE(tvs.err.find("it has no control socket, as " + reason), std::string::npos) << tvs.err;
}

// A computer that claims the id of one paired elsewhere does not replace that
// pairing unless the user says so.
TEST_F(ServeAndWatch, ListForgetAndAComputerThisTVIsNotPairedWith) {
    TempHome tvHome;
    // Runs zivav-tv, waits up to ten seconds, and returns the child so that both its status and
    // output can be read.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ZIVAV_TV_PATH);
        auto child = std::make_unique<Child>(args, tvHome.path());
        child->wait(10s);
        return child;
    };
    EXPECT_NE(run({"list"})->out().find("not paired with any computer"), std::string::npos);
    auto pair = pairAnswering(tvHome, "Den", "y");
    ASSERT_EQ(pair->wait(10s), 0) << pair->err();
    auto list = run({"list"});
    EXPECT_EQ(list->wait(1s), 0);
    const std::string listed = list->out();
    ASSERT_NE(listed.find("127.0.0.1:" + std::to_string(port_)), std::string::npos) << listed;
    // The computer's name is the first word of the second line of the listing, the first line
    // under its header.
    const std::string name =
        listed.substr(listed.find('\n') + 1, listed.find(' ', listed.find('\n') + 1) - listed.find('\n') - 1);

    // Watching a computer it is not paired with says so, and names those it is.
    auto watch = run({"watch", "--host", "127.0.0.2", "--port", std::to_string(port_)});
    EXPECT_EQ(watch->wait(1s), 64);
    EXPECT_NE(watch->err().find("not paired with 127.0.0.2"), std::string::npos) << watch->err();
    EXPECT_NE(watch->err().find(name + " (127.0.0.1)"), std::string::npos) << watch->err();
    // Also by the computer's name, whatever its case.
    auto byName = run({"watch", "--host", lowered(name), "--json", "--count", "1"});
    EXPECT_EQ(byName->wait(10s), 0) << byName->err();

    auto unknown = run({"forget", "Kitchen"});
    // An unknown name gives status 64 and lists the names that are paired.
    EXPECT_EQ(unknown->wait(1s), 64);
    EXPECT_NE(unknown->err().find("no paired computer is named \"Kitchen\"; paired: " + name), std::string::npos)
        << unknown->err();
    // forget also matches the name whatever its case.
    auto forget = run({"forget", lowered(name)});
    EXPECT_EQ(forget->wait(1s), 0) << forget->err();
    EXPECT_NE(forget->out().find("Forgot \"" + name + "\""), std::string::npos) << forget->out();
    EXPECT_NE(run({"list"})->out().find("not paired with any computer"), std::string::npos);
}

// watch in a terminal of 80 columns: no row wraps.
TEST_F(ServeAndWatch, WatchFitsAnEightyColumnTerminal) {
    TempHome tvHome;
    auto pair = pairAnswering(tvHome, "Den", "y");
    ASSERT_EQ(pair->wait(10s), 0) << pair->err();
    // stty sets an 80-column, 24-row terminal before watch runs, and `--count 2` makes watch exit
    // after two updates.
    const std::string command = "stty cols 80 rows 24; " + std::string(ZIVAV_TV_PATH) +
                                " watch --host 127.0.0.1 --port " + std::to_string(port_) + " --count 2";
    // script gives watch a real terminal, so it draws as it would for a person rather than
    // printing plain lines.
    Child terminal({"/usr/bin/script", "-qec", command, "/dev/null"}, tvHome.path());  // util-linux: in every Debian
    ASSERT_EQ(terminal.wait(15s), 0) << terminal.out() << terminal.err();
    // What the terminal shows, without its control sequences.
    std::string shown;
    const std::string out = terminal.out();
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Skips from the escape character up to and including the first letter, since the for
        // loop's increment passes that letter too. For example, "\x1b[2J" leaves nothing behind.
        if (out[i] == '\x1b') {
            while (i < out.size() && !std::isalpha(static_cast<unsigned char>(out[i]))) ++i;
            continue;
        }
        // Carriage returns are dropped so that a redrawn line does not count as extra width.
        if (out[i] != '\r') shown += out[i];
    }
    std::istringstream lines(shown);
    int rows = 0;
    for (std::string line; std::getline(lines, line);) {
        // Widths are counted in terminal columns, not bytes, so wide or multi-byte characters
        // count as they show.
        EXPECT_LE(terminalColumns(line), 80U) << line;
        rows += line.find("needsYou") != std::string::npos || line.find("working") != std::string::npos ||
                line.find("waiting") != std::string::npos;
    }
    // At least three rows name an agent state, so the table was actually drawn, not empty.
    EXPECT_GE(rows, 3) << shown;
}

TEST_F(ServeAndWatch, PairingKeepsAComputerWhoseIDIsClaimedUnlessToldToReplaceIt) {
    TempHome tvHome;
    ASSERT_EQ(pairAnswering(tvHome, "Den", "y")->wait(10s), 0);
    const std::string statePath = tvHome.path() + "/.local/share/zivav-tv/state.json";
    auto state = nlohmann::json::parse(readFile(statePath));
    // The stored pairing now claims this server's id at a different host, as if the real computer
    // with that id were elsewhere.
    state["computers"][0]["host"] = "10.0.0.5";  // where the real one was paired
    tvHome.write(".local/share/zivav-tv/state.json", state.dump());

    // The n-th question on the server's terminal, answered yes.
    auto allow = [&](std::size_t n) {
        for (int i = 0; i < 1000; ++i) {
            const std::string out = server_->out();
            std::size_t asked = 0;
            // Counts every "Allow? [y/N]" so far, searching again from one past each match.
            for (auto at = out.find("Allow? [y/N]"); at != std::string::npos; at = out.find("Allow? [y/N]", at + 1))
                ++asked;
            // Answers only once the n-th question has appeared, so each yes goes to the question
            // meant.
            if (asked >= n) return server_->write("y\n");
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "not asked: " << server_->out();
    };
    auto claimed = tv(tvHome, {"pair", "--name", "Den"});
    // The first question belonged to the initial pairing, so this pairing's question is the
    // second.
    allow(2);
    // The server allowed the pairing, but the TV refuses to overwrite the stored computer: it
    // exits 1 and names the other host and --replace.
    EXPECT_EQ(claimed->wait(10s), 1);
    EXPECT_NE(claimed->err().find("at 10.0.0.5 port"), std::string::npos) << claimed->err();
    EXPECT_NE(claimed->err().find("--replace"), std::string::npos) << claimed->err();
    // The refused pairing leaves the state file exactly as written.
    EXPECT_EQ(nlohmann::json::parse(readFile(statePath)), state);

    auto replaced = tv(tvHome, {"pair", "--name", "Den", "--replace"});
    // The third question is the one for the --replace pairing.
    allow(3);
    EXPECT_EQ(replaced->wait(10s), 0) << replaced->err();
    // With --replace, the stored host becomes the loopback address this pairing really used.
    EXPECT_EQ(nlohmann::json::parse(readFile(statePath))["computers"][0]["host"], "127.0.0.1");
}

// A computer that welcomes the TV and then sends what does not open is a failed
// attempt each time: watch waits longer after each, not a second for ever.
TEST(TvCli, WatchWaitsLongerAfterEachStreamThatFailsBeforeASnapshot) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0, as zero-initialised, lets the kernel choose. getsockname then reads the
    // port it chose.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    TempHome tvHome;
    // The stored serverID and serverName match the ones sent in the Welcome below, so the TV goes
    // on to send its proof.
    tvHome.write(".local/share/zivav-tv/state.json",
                 R"({"tvID":"tv-1","tvName":"Den","computers":[{"serverID":"S","serverName":"Odd","host":"127.0.0.1",)"
                 R"("port":)" +
                     std::to_string(port) + R"(,"secret":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}]})");
    Child watch({ZIVAV_TV_PATH, "watch", "--json"}, tvHome.path());
    // Three attempts: hello, welcome, proof, then a frame that is no sealed snapshot.
    for (int attempt = 0; attempt < 3; ++attempt) {
        pollfd p{listener, POLLIN, 0};
        // Each attempt must arrive within ten seconds, which leaves room for the growing wait
        // between attempts.
        ASSERT_EQ(::poll(&p, 1, 10000), 1) << watch.err();
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        // The first read takes the TV's hello.
        ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
        const Bytes welcome = frame(bytesOf(encodeMessage(Welcome{2, "S", "Odd", Bytes(32, 1)})));
        ::send(fd, welcome.data(), welcome.size(), MSG_NOSIGNAL);
        // The second read takes the TV's proof; the frame after it cannot be opened as a sealed
        // snapshot.
        ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
        const Bytes junk = frame(Bytes(64, 7));
        ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    ::close(listener);
    const std::string err = watch.err();
    // The first wait is one second and the next is two, so the backoff grows after each failed
    // stream.
    EXPECT_NE(err.find("reconnecting in 1 s"), std::string::npos) << err;
    EXPECT_NE(err.find("reconnecting in 2 s"), std::string::npos) << err;
}

// --serve runs the user's command once for the agent that needs them, with the
// agent in its environment.
TEST(Serve, OnNeedsYouRunsTheCommandOncePerEpisode) {
    TempHome home;
    writeThreeAgents(home, currentTime());
    const std::string out = home.path() + "/told";
    // The command appends the agent's ZIVAV_ variables, sorted, to a file, so each run adds four
    // lines.
    Child server({ZIVAV_CLI_PATH, "--serve", "--port", std::to_string(freePort()), "--on-needs-you",
                  "env | grep -E '^ZIVAV_(PROJECT|SOURCE|TOOL|REASON)=' | sort >> '" + out + "'"},
                 home.path());
    // Waits up to about five seconds for the first run to write.
    for (int i = 0; i < 500 && readFile(out).empty(); ++i) std::this_thread::sleep_for(10ms);
    // Two and a half seconds more lets further one-second ticks run; any second run would add
    // another four lines.
    std::this_thread::sleep_for(2500ms);  // later ticks run nothing more
    // Exactly one set of four lines means the command ran once for this needs-you episode, with
    // the agent's project, source, tool and reason.
    EXPECT_EQ(readFile(out),
              "ZIVAV_PROJECT=shop\nZIVAV_REASON=asks a question\nZIVAV_SOURCE=claude\n"
              "ZIVAV_TOOL=AskUserQuestion\n")
        << server.err();
}

}  // namespace
}  // namespace zivav
