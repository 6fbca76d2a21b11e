// Going to an agent with real parts: Xvfb, openbox (an EWMH window manager),
// xterm, tmux, and the real program's `focus` command. A stand-in agent
// process (sleep) has the live record Claude Code would write for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "support/desktop.hpp"
#include "support/process.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;
using namespace zivav::testing;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Polls `probe` until it returns true, for at most `limit`.
bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds limit = 10s) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit;;) {
        if (probe()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// The first child of `parent` whose program is `name`.
long long childNamed(long long parent, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const long long child = std::stoll(pid);
        if (parentProcess(child) == parent && processName(child) == name) return child;
    }
    return 0;
}

class FocusDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "openbox", "xterm", "tmux", "xdotool", "xprop"}) {
            if (!findProgram(tool)) {
                if (std::getenv("ZIVAV_REQUIRE_DESKTOP")) FAIL() << tool << " is missing";
                GTEST_SKIP() << tool << " is missing: scripts/install-deps.sh installs it";
            }
        }
        xvfb_ = std::make_unique<Xvfb>(home_.path(), "1280x800x24");
        ASSERT_TRUE(xvfb_->started()) << xvfb_->errors();
        ::mkdir((home_.path() + "/.run").c_str(), 0700);
        ::mkdir((home_.path() + "/shop").c_str(), 0700);
        windowManager_ =
            std::make_unique<Child>(std::vector<std::string>{*findProgram("openbox")}, home_.path(), environment());
        ASSERT_TRUE(eventually([] {
            return runShell("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
        })) << windowManager_->err();
        socket_ = home_.path() + "/.run/tmux";
    }

    void TearDown() override {
        if (!socket_.empty()) runShell("tmux -S " + socket_ + " kill-server");
        terminals_.clear();
        windowManager_.reset();
        xvfb_.reset();
    }

    std::vector<std::string> environment() const {
        return {"DISPLAY=" + xvfb_->display(), "TMUX", "TMUX_PANE", "WAYLAND_DISPLAY"};
    }

    // An xterm running `command`; its process.
    Child& terminal(const std::vector<std::string>& command) {
        std::vector<std::string> argv{*findProgram("xterm"), "-geometry", "80x20", "-e"};
        argv.insert(argv.end(), command.begin(), command.end());
        terminals_.push_back(std::make_unique<Child>(argv, home_.path(), environment()));
        Child& xterm = *terminals_.back();
        EXPECT_TRUE(eventually([&] {
            return !runShell("xdotool search --pid " + std::to_string(xterm.pid())).empty();
        })) << xterm.err();
        return xterm;
    }

    // The agent "shop" of Claude Code, working, run by process `pid`.
    void agentRunsAs(long long pid) {
        const TimePoint now = currentTime();
        ClaudeLine line;
        line.cwd = home_.path() + "/shop";
        line.session = "5e55-focus";
        home_.write(".claude/projects/-shop/5e55-focus.jsonl", claudeUserText(line, now, "fix the cart"));
        home_.write(".claude/sessions/" + std::to_string(pid) + ".json",
                    R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":"5e55-focus","procStart":")" +
                        processStartTime(pid) + R"(","status":"busy"})");
    }

    std::string tmux(const std::string& command) const {
        return trimmed(runShell("tmux -S " + socket_ + " " + command));
    }

    std::string activeWindowPid() const { return trimmed(runShell("xdotool getactivewindow getwindowpid")); }

    int focus(const std::string& wanted, std::string& said) {
        Child run({ZIVAV_CLI_PATH, "focus", wanted}, home_.path(), environment());
        const auto status = run.wait(20s);
        said = run.out() + run.err();
        return status.value_or(-1);
    }

    TempHome home_;
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<Child> windowManager_;
    std::vector<std::unique_ptr<Child>> terminals_;
    std::string socket_;
};

TEST_F(FocusDesktop, GoesToTheAgentsTmuxPaneAndItsTerminalsWindow) {
    // Session "work": an editor window, then the agent's window split in two
    // panes, the agent in the second.
    tmux("new-session -d -s work -n editor -x 80 -y 20 'exec sleep 600'");
    tmux("new-window -d -t work -n agent 'exec sleep 601'");
    tmux("split-window -d -t work:agent 'exec sleep 602'");
    const std::string pane = tmux("list-panes -t work:agent -F '#{pane_id}' | tail -n 1");
    const std::string agentPid = tmux("display -p -t " + pane + " '#{pane_pid}'");
    ASSERT_FALSE(agentPid.empty());
    agentRunsAs(std::stoll(agentPid));

    Child& shown = terminal({"tmux", "-S", socket_, "attach", "-t", "work"});
    ASSERT_TRUE(eventually([&] { return !tmux("list-clients").empty(); }));
    Child& other = terminal({"sleep", "600"});
    // The other terminal is in front, tmux shows the editor.
    ASSERT_TRUE(eventually([&] { return activeWindowPid() == std::to_string(other.pid()); }));
    ASSERT_NE(tmux("display -p '#{pane_id}'"), pane);

    std::string said;
    EXPECT_EQ(focus("SHOP", said), 0) << said;  // any case
    EXPECT_NE(said.find("tmux pane " + pane + " (session work, window 1) shown"), std::string::npos) << said;
    EXPECT_NE(said.find("xterm's window"), std::string::npos) << said;
    EXPECT_EQ(tmux("display -p '#{pane_id}'"), pane);
    EXPECT_TRUE(eventually([&] { return activeWindowPid() == std::to_string(shown.pid()); }))
        << "active: " << activeWindowPid() << ", wanted " << shown.pid();

    // With nobody showing the session, the pane is selected and the line says why no window came up.
    runShell("tmux -S " + socket_ + " detach-client -a -s work; tmux -S " + socket_ + " detach-client -s work");
    ASSERT_TRUE(eventually([&] { return tmux("list-clients").empty(); }));
    EXPECT_EQ(focus("shop", said), 1) << said;
    EXPECT_NE(said.find("no terminal has tmux open to show it"), std::string::npos) << said;
}

TEST_F(FocusDesktop, GoesToTheTerminalAnAgentRunsInWithoutTmux) {
    Child& shown = terminal({"sleep", "600"});
    // xterm may show its window before its child has become `sleep`.
    long long agent = 0;
    ASSERT_TRUE(eventually([&] { return (agent = childNamed(shown.pid(), "sleep")) != 0; }));
    agentRunsAs(agent);
    Child& other = terminal({"sleep", "601"});
    ASSERT_TRUE(eventually([&] { return activeWindowPid() == std::to_string(other.pid()); }));

    std::string said;
    EXPECT_EQ(focus("claude:5e55-focus", said), 0) << said;
    EXPECT_TRUE(eventually([&] { return activeWindowPid() == std::to_string(shown.pid()); })) << said;

    // Its process gone: nothing to go to, and the line says so.
    ::kill(static_cast<pid_t>(agent), SIGKILL);
    ASSERT_TRUE(eventually([&] { return processStartTime(agent).empty(); }));
    EXPECT_EQ(focus("shop", said), 1) << said;
    EXPECT_NE(said.find("shop: no claude process of this user runs in " + home_.path() + "/shop"), std::string::npos)
        << said;
}

}  // namespace
}  // namespace zivav
