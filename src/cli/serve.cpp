#include "cli/serve.hpp"

#include <signal.h>
#include <unistd.h>

#include <deque>
#include <iostream>
#include <memory>
#include <set>
#include <thread>

#include "cli/main_loop.hpp"
#include "model/graphemes.hpp"
#include "scan/scanner.hpp"
#include "server/refresh.hpp"
#include "server/server.hpp"

namespace zivav {
namespace {

// What the tray application's controller does, for a terminal: the tick, and
// pairing requests asked one line at a time. Main thread only.
class HeadlessController {
public:
    explicit HeadlessController(TavroServer& server) : server_(server), tick_(scanner_, server) {}

    void refresh() { tick_.run(currentTime()); }

    void handleChange(const std::vector<PairingRequest>& requests) {
        std::set<std::string> pending;
        for (const auto& request : requests) {
            pending.insert(request.id);
            if (!asked_.insert(request.id).second) continue;
            // The name comes from the network: show it, but never let it drive the terminal.
            std::cout << '"' << firstGraphemesForTerminal(request.tvName, SIZE_MAX)
                      << "\" wants to show your agents. Code " << request.code << ". Allow? [y/N]" << std::endl;
            awaiting_.push_back(request.id);
        }
        // Requests whose TV went away need no answer any more; their ids never come back.
        std::erase_if(awaiting_, [&](const std::string& id) { return !pending.contains(id); });
        std::erase_if(asked_, [&](const std::string& id) { return !pending.contains(id); });
    }

    // One line of standard input answers the oldest request still waiting.
    void handleAnswer(const std::string& line) {
        if (awaiting_.empty()) return;
        const bool allow = line == "y" || line == "yes";
        server_.answer(awaiting_.front(), allow);
        awaiting_.pop_front();
    }

private:
    TavroServer& server_;
    TavroScanner scanner_;
    RefreshTick tick_;
    std::set<std::string> asked_;  // pending requests already put to the user
    std::deque<std::string> awaiting_;
};

// Reads standard input line by line on a thread of its own, handing each line
// to the main loop; stops at the end of input.
void readLines(const std::shared_ptr<MainLoop>& loop, const std::function<void(std::string)>& onLine) {
    std::thread([loop, onLine] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, lf);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                pending.erase(0, lf + 1);
                loop->post([onLine, line = std::move(line)] { onLine(line); });
            }
        }
    }).detach();
}

}  // namespace

int runServe(std::uint16_t port) {
    // SIGINT and SIGTERM are taken by a thread of their own, which ends the loop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto loop = std::make_shared<MainLoop>();
    ServerOptions options;
    options.port = port;
    options.runOnMain = [loop](std::function<void()> work) { loop->post(std::move(work)); };
    TavroServer server(std::move(options));
    HeadlessController controller(server);
    server.setOnChange([&controller](std::vector<PairingRequest> requests, std::vector<LiveTV>) {
        controller.handleChange(requests);
    });
    if (auto error = server.start()) {
        std::cerr << "Couldn't start: " << *error << std::endl;
        return 1;
    }

    std::thread([loop, signals] {
        int received = 0;
        sigwait(&signals, &received);
        loop->stop();
    }).detach();
    readLines(loop, [&controller](const std::string& line) { controller.handleAnswer(line); });

    loop->run(std::chrono::seconds(1), [&controller] { controller.refresh(); });
    std::cout.flush();
    return 0;
}

}  // namespace zivav
