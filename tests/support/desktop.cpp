/*
 * Finds executables on the PATH, captures a shell command's standard output, and runs a private X
 * server for the desktop tests. The Xvfb constructor starts the server with -displayfd 1, so the
 * server prints the display number it picked on standard output. The constructor then polls that
 * output, exports DISPLAY, and keeps the display only once xdotool can query it. The destructor
 * stops the server and clears DISPLAY.
 */
#include "support/desktop.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace zivav::testing {

using namespace std::chrono_literals;

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An empty entry, as in "a::b", gives the candidate "/name" at the root.
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        // The first folder in PATH order wins: with "/usr/local/bin:/usr/bin" and both holding the
        // program, the /usr/local/bin one is returned.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string runShell(const std::string& command) {
    std::string out;
    // A failed popen and a command that prints nothing both give an empty string.
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

Xvfb::Xvfb(const std::string& home, const std::string& screen) {
    const auto program = findProgram("Xvfb");
    if (!program) return;
    // -noreset: without it the server resets when its last client leaves
    // (a probe from xdotool, say), and a client connecting then fails.
    server_ = std::make_unique<Child>(
        std::vector<std::string>{*program, "-displayfd", "1", "-noreset", "-screen", "0", screen, "-nolisten", "tcp"},
        home);
    // Waits at most 200 × 50 ms = 10 s for the first complete line.
    for (int i = 0; i < 200 && server_->out().find('\n') == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
    const std::string number = server_->out().substr(0, server_->out().find('\n'));
    // With no number, started() stays false, but server_ is still owned, so the destructor still
    // stops the process.
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    // DISPLAY stays set even when xdotool gets no answer; only display_ records success.
    if (!runShell("xdotool getdisplaygeometry").empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (server_) {
        server_->signal(SIGTERM);
        server_->wait(5s);
    }
    ::unsetenv("DISPLAY");
}

}  // namespace zivav::testing
