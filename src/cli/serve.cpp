#include "cli/serve.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/main_loop.hpp"
#include "cli/permission_commands.hpp"
#include "cli/terminal_prompt.hpp"
#include "server/control_client.hpp"
#include "server/server.hpp"
#include "tick/agent_core.hpp"

namespace zivav {
namespace {

// What the tray application's controller does, for a terminal: the tick,
// pairing requests asked one at a time, and the agents' permission requests
// while something can be typed. Main thread only.
class HeadlessController {
  public:
    HeadlessController(TavroServer& server, Logger log, const std::optional<std::string>& onNeedsYou)
        : core_({AgentFolders::fromEnvironment(), Discovery::events, SIZE_MAX, onNeedsYou, log},
                [&server](const TavroSnapshot& snapshot) { server.publish(snapshot); }),
          prompt_(
              std::cout, [&server](const std::string& id, bool allow) { server.answer(id, allow); },
              [&server](const std::string& id) { server.answer(id, false, true); },
              [&server] { return server.approverAttached(); }),
          permissions_(std::cout, [&server](const PermissionRequest& r, bool allow, const std::string& why) {
              server.answerPermission(r.id, r.digest, {allow, why, "at the terminal"});
          }) {}

    // Whether it sent the TVs a snapshot.
    bool refresh(bool forEvent) {
        core_.refresh(currentTime(), forEvent);
        return core_.published();
    }
    int eventDescriptor() const { return core_.scanner().eventDescriptor(); }
    TerminalPrompt& prompt() { return prompt_; }

    void permissionsChanged(std::vector<PermissionRequest> requests) {
        // With its input ended (a service), nobody here could answer them.
        if (!inputEnded_ && permissions_.changed(std::move(requests), currentTime())) prompt_.askAgain();
    }
    void line(const std::string& text) {
        if (!permissions_.line(text)) prompt_.line(text);
    }
    void inputEnded() {
        inputEnded_ = true;
        prompt_.inputEnded();
    }

  private:
    AgentCore core_;
    TerminalPrompt prompt_;
    PermissionTerminal permissions_;
    bool inputEnded_ = false;
};

// Reads standard input line by line on a thread of its own, handing each line
// to the main loop, then the end of input.
void readLines(const std::shared_ptr<MainLoop>& loop, const std::function<void(std::string)>& onLine,
               const std::function<void()>& onEnd) {
    std::thread([loop, onLine, onEnd] {
        TypedLines typed;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return loop->post(onEnd);
            for (std::string& line : typed.add({buffer, static_cast<std::size_t>(n)})) {
                loop->post([onLine, line = std::move(line)] { onLine(line); });
            }
        }
    }).detach();
}

}  // namespace

int runServe(std::uint16_t port, const std::optional<std::string>& onNeedsYou, const std::string& listenAddress) {
    // SIGINT and SIGTERM are taken by a thread of their own, which ends the loop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto loop = std::make_shared<MainLoop>();
    // A log line printed under a question pushes it out of view: ask it again
    // below, unless the line came before the question did.
    std::atomic<std::uint64_t> logged{0};
    std::uint64_t askedAfter = 0;
    HeadlessController* controller = nullptr;
    Logger logThenAskAgain = [loop, &logged, &askedAfter, &controller](std::string_view message) {
        log(message);
        const std::uint64_t n = ++logged;
        loop->post([n, &askedAfter, &controller] {
            if (controller == nullptr || n <= askedAfter) return;
            askedAfter = n;
            controller->prompt().askAgain();
        });
    };
    ServerOptions options;
    options.port = port;
    options.listenAddress = listenAddress;
    options.runOnMain = [loop](std::function<void()> work) { loop->post(std::move(work)); };
    options.log = logThenAskAgain;
    options.controlPath = serverControlPath();
    TavroServer server(std::move(options));
    HeadlessController headless(server, logThenAskAgain, onNeedsYou);
    server.setOnChange([&](std::vector<PairingRequest> requests, std::vector<LiveTV>) {
        askedAfter = logged;  // what was logged so far is above the question
        headless.prompt().requestsChanged(requests);
    });
    server.setOnPermissions([&](std::vector<PermissionRequest> requests) {
        askedAfter = logged;
        headless.permissionsChanged(std::move(requests));
    });
    if (auto error = server.start()) {
        logThenAskAgain(*error);
        return 1;
    }
    controller = &headless;

    std::thread([loop, signals] {
        int received = 0;
        sigwait(&signals, &received);
        loop->stop();
    }).detach();
    readLines(
        loop, [&headless](const std::string& line) { headless.line(line); }, [&headless] { headless.inputEnded(); });

    loop->run(
        std::chrono::seconds(1), [&headless](bool forEvent) { return headless.refresh(forEvent); },
        [&headless] { return headless.eventDescriptor(); });
    std::cout.flush();
    return 0;
}

}  // namespace zivav
