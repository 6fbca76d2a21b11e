// From the append that makes an agent need you to the notification on the
// session bus: the real tray application on Xvfb, a real notification daemon
// (dunst) on a private bus, and dbus-monitor's own time stamps. 20 tries, one
// new agent each, reported as median and maximum.
// Then a flood: how many Notify calls 500 agents flipping every second make.
//   notify_bench [TRIES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop.hpp"
#include "support/ports.hpp"
#include "support/process.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

using namespace zivav;
using namespace zivav::testing;
using namespace std::chrono_literals;

namespace {

// Polls `ready` every 2 ms until it holds or `limit` has passed on the steady clock; a condition
// that is already true returns at once without sleeping.
bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Reads the resident set from the process's /proc status text: atol starts after the six
// characters of "VmRSS:", skips the blanks and stops at the unit, so "VmRSS:    5120 kB" gives
// 5120; -1 when the field is not found.
long residentKiBOf(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// The bus's time of the Notify call whose title is `title`, from dbus-monitor's output.
std::optional<double> notifiedAt(const std::string& monitor, const std::string& title) {
    // The first place quoting this exact title is taken, so titles must differ between tries; the
    // title is matched wherever it stands among the call's arguments.
    const auto at = monitor.find("string \"" + title + "\"");
    if (at == std::string::npos) return std::nullopt;
    // Searching backward from the title finds the header of the call that holds it; the 17
    // characters skipped are "method call time=", and stod stops at the blank after the number, so
    // "method call time=12.5 sender=..." yields 12.5.
    const auto call = monitor.rfind("method call time=", at);
    if (call == std::string::npos) return std::nullopt;
    return std::stod(monitor.substr(call + 17));
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric or non-positive argument becomes 1, since atoi gives 0 for it.
    const int tries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // All four tools are checked before anything is started, so a run without one of them ends
    // before any process exists.
    for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-monitor", "dunst"}) {
        if (!findProgram(tool)) {
            std::fprintf(stderr, "%s is missing: scripts/install-deps.sh installs it\n", tool);
            return 1;
        }
    }
    TempHome home;
    Xvfb xvfb(home.path(), "1280x800x24");
    if (!xvfb.started()) return std::fprintf(stderr, "Xvfb: %s\n", xvfb.errors().c_str()), 1;
    // --print-address=1 makes the daemon write its address to standard output; waiting for the
    // first line feed waits for the whole address.
    Child bus({*findProgram("dbus-daemon"), "--session", "--nofork", "--print-address=1"}, home.path());
    if (!bus.waitForOutput("\n", 10s)) return std::fprintf(stderr, "dbus-daemon: %s\n", bus.err().c_str()), 1;
    const std::string address = bus.out().substr(0, bus.out().find('\n'));
    const std::vector<std::string> environment = {"DISPLAY=" + xvfb.display(), "DBUS_SESSION_BUS_ADDRESS=" + address,
                                                  "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
    // The match rule limits the monitor to the notifications interface, so its growing output
    // holds only those calls, which notifiedAt and the flood count below search.
    Child monitor({*findProgram("dbus-monitor"), "--address", address, "interface='org.freedesktop.Notifications'"},
                  home.path(), environment);
    Child daemon({*findProgram("dunst")}, home.path(), environment);
    // Gives the monitor and the notification daemon a second to join the bus before the
    // application can send anything.
    std::this_thread::sleep_for(1s);
    Child app({ZIVAV_CLI_PATH, "--port", std::to_string(freePort())}, home.path(), environment);
    if (!waitFor([&] { return app.err().find("listening on") != std::string::npos; }, 20s)) {
        return std::fprintf(stderr, "the application did not start: %s\n", app.err().c_str()), 1;
    }
    std::this_thread::sleep_for(2s);  // past the first look

    std::vector<double> latencies;
    for (int i = 0; i < tries; ++i) {
        ClaudeLine line;
        // Each try has its own folder, session and title, so a notification left from an earlier
        // try cannot be taken for this one.
        line.cwd = "/nonexistent-zz/src/agent" + std::to_string(i);
        // The last group is twelve digits, e.g. i = 3 gives ...-100000000003, so every try's id
        // keeps the same shape.
        line.session = "bench000-0000-4000-8000-" + std::to_string(100000000000 + i);
        const std::string title = "agent" + std::to_string(i) + " needs you";
        const std::string file = ".claude/projects/-src-agent" + std::to_string(i) + "/" + line.session + ".jsonl";
        home.claudeRuns(line.session);  // a live Claude Code, as in a terminal
        // The first record is dated five seconds back so the session starts out working rather
        // than needing you.
        home.write(file, claudeUserText(line, currentTime() - 5s, "go"));
        // A tick sees the session working first; the appends fall at every point of the second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + (i * 397) % 1000));
        // Wall-clock Unix seconds, taken just before the append, because dbus-monitor stamps calls
        // on that clock; a steady-clock reading could not be subtracted from them.
        const double appended = unixSeconds(currentTime());
        // A tool_use of AskUserQuestion is the record meant to make the agent need you and so
        // produce the notification.
        home.append(file, claudeAssistant(line, currentTime(), {{"t1", "AskUserQuestion"}}, "tool_use"));
        // A try without a notification within 10 s is reported and left out of the figures rather
        // than counted as 10 s.
        if (!waitFor([&] { return notifiedAt(monitor.out(), title).has_value(); }, 10s)) {
            std::fprintf(stderr, "try %d: no notification within 10 s\n", i + 1);
            continue;
        }
        latencies.push_back(*notifiedAt(monitor.out(), title) - appended);
    }
    // No figure can be given when every try timed out.
    if (latencies.empty()) return 1;
    std::sort(latencies.begin(), latencies.end());
    // Latencies are in seconds, hence the scaling to milliseconds; the index size/2 picks the
    // upper middle on even counts, e.g. the 11th of 20.
    std::printf("append to notification on the bus, %zu tries: median %.0f ms, maximum %.0f ms\n", latencies.size(),
                latencies[latencies.size() / 2] * 1000, latencies.back() * 1000);

    // A flood: 500 agents with 100 KB names that need you, then not, every second for 30 s.
    auto notifyCalls = [&] {
        // Counts every "member=Notify" in the whole monitor output so far; searching again from at
        // + 1 counts each header once.
        std::size_t calls = 0;
        for (auto at = monitor.out().find("member=Notify"); at != std::string::npos;
             at = monitor.out().find("member=Notify", at + 1)) {
            ++calls;
        }
        return calls;
    };
    std::vector<std::pair<std::string, ClaudeLine>> flood;
    for (int i = 0; i < 500; ++i) {
        ClaudeLine line;
        // The number before the 100,000 'f' characters keeps the 500 folder names distinct.
        line.cwd = "/nonexistent-zz/src/" + std::to_string(i) + std::string(100000, 'f');
        line.session = "flood000-0000-4000-8000-" + std::to_string(100000000000 + i);
        flood.emplace_back(".claude/projects/-src-flood" + std::to_string(i) + "/" + line.session + ".jsonl", line);
        home.claudeRuns(line.session);
        home.write(flood.back().first, claudeUserText(line, currentTime() - 5s, "go"));
    }
    // Lets the application take in the 500 new sessions; `before` then holds the calls up to here,
    // so only the flood's own calls are reported.
    std::this_thread::sleep_for(2s);
    const std::size_t before = notifyCalls();
    std::size_t longest = 0;
    for (int second = 0; second < 30; ++second) {
        const auto started = std::chrono::steady_clock::now();
        for (const auto& [file, line] : flood) {
            // Even seconds add a question that needs you and odd seconds answer it, so each agent
            // flips state every second.
            home.append(file, second % 2 == 0
                                  ? claudeAssistant(line, currentTime(), {{"t1", "AskUserQuestion"}}, "tool_use")
                                  : claudeToolResults(line, currentTime(), {{"t1", "answered"}}));
        }
        // Sleeping until one second after the round began keeps the period at one second however
        // long the 500 appends took; a round longer than a second starts the next at once.
        std::this_thread::sleep_until(started + 1s);
    }
    // Two more seconds let the last flips reach the bus before counting.
    std::this_thread::sleep_for(2s);
    // A call's size is taken as the span of monitor text from its member=Notify to the next
    // "method call" header, or to the end for the last one, so it is dbus-monitor's printed form
    // of the call.
    for (auto at = monitor.out().find("member=Notify"); at != std::string::npos;
         at = monitor.out().find("member=Notify", at + 1)) {
        const auto next = monitor.out().find("method call", at);
        longest = std::max(longest, (next == std::string::npos ? monitor.out().size() : next) - at);
    }
    // The daemon's resident memory is read after the flood, showing what the stream of calls left
    // it holding.
    std::printf(
        "500 agents flipping needs-you every second for 30 s: %zu Notify calls, the longest %zu bytes on the "
        "bus; dunst resident %ld KiB\n",
        notifyCalls() - before, longest, residentKiBOf(daemon.pid()));
    return 0;
}
