/*
 * Implements the command-line TV tools. Listing, forgetting and toggling answers first ask the
 * running server over its control socket, and fall back to the pairing file when no server
 * replies; changeTV holds that shared server-then-file path for the two changes. approveRequests
 * needs a live server. It polls the socket and standard input together, feeding server messages to
 * a PermissionTerminal and a TerminalPrompt. Typed lines go to the permission terminal first.
 * Failures are said on standard error and return 1.
 */
#include "cli/tv_commands.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/permission_commands.hpp"
#include "cli/table.hpp"
#include "cli/terminal_prompt.hpp"
#include "model/graphemes.hpp"
#include "platform/user_folders.hpp"
#include "server/control.hpp"
#include "server/control_client.hpp"
#include "server/pairing_store.hpp"

namespace zivav {
namespace {

using nlohmann::json;

// Formats a Unix time as a local YYYY-MM-DD day, dropping any fraction of a second; the 16-byte
// buffer holds the ten characters and the terminator.
std::string day(double unixTime) {
    const auto t = static_cast<std::time_t>(unixTime);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// The pairing file, when no server runs; null (said why) when it cannot be used.
std::unique_ptr<PairingStore> pairingFile() {
    // Opened with a callback that ignores its text argument and with damage set to report; a
    // refusal or a problem found on opening makes this return null after saying why.
    auto store = std::make_unique<PairingStore>(
        PairingStore::defaultPath(), [](std::string_view) {}, PairingStore::OnDamage::report);
    // The refusal text is joined with "but it cannot be reached", then either the socket path that
    // was tried or the reason controlSocketPath gave for having none.
    if (store->refusal()) {
        std::string why;
        const auto path = controlSocketPath(&why);
        std::cerr << "zivav-areri: " << *store->refusal() << ", but it cannot be reached: "
                  << (path ? "it does not answer on " + *path : "it has no control socket, as " + why) << "\n";
        return nullptr;
    }
    if (!store->problem().empty()) {
        std::cerr << "zivav-areri: " << store->problem() << "\n";
        return nullptr;
    }
    return store;
}

// True only when stat fails with ENOENT; any other stat failure counts as a file that may exist,
// so callers go on to open it and report what they find.
bool noPairingFile() {
    struct stat st {};
    return ::stat(PairingStore::defaultPath().c_str(), &st) != 0 && errno == ENOENT;
}

// Changes a paired TV named by `nameOrID`: through the running server when one
// answers `request` (its reply names the TV under `replyKey`), else in the
// pairing file. `said` tells the TV's name and id.
int changeTV(const json& request, const char* replyKey, const std::string& nameOrID,
             const std::function<void(PairingStore&, const PairedTV&)>& change,
             const std::function<void(const std::string& name, const std::string& id)>& said) {
    // The server path is taken whenever connect, send and receive all succeed; a failure at any of
    // them falls through to the file.
    if (auto control = ControlClient::connect(); control && control->send(request)) {
        if (auto reply = control->receive()) {
            // An error reply is final and the file is not tried, since a server did answer.
            if (reply->contains("error")) {
                std::cerr << "zivav-areri: " << reply->value("error", "") << "\n";
                return 1;
            }
            // A reply without replyKey still counts as done and announces an empty name and id.
            const json tv = reply->value(replyKey, json::object());
            said(tv.value("name", ""), tv.value("id", ""));
            return 0;
        }
    }
    if (noPairingFile()) {
        std::cerr << "zivav-areri: no TV is paired yet\n";
        return 1;
    }
    auto store = pairingFile();
    if (!store) return 1;
    // The name or id is resolved against the stored TVs; with no match, findTV's error text is
    // printed.
    const ForgetTarget target = findTV(store->tvs(), nameOrID);
    if (!target.tv) {
        std::cerr << "zivav-areri: " << target.error << "\n";
        return 1;
    }
    // The change is applied to the store first, then announced with the stored name and id.
    change(*store, *target.tv);
    said(target.tv->name, target.tv->id);
    return 0;
}

}  // namespace

int listTVs() {
    json tvs = json::array();
    // running is true only when the server replied with a tvs list; any other reply, or none,
    // falls back to the file.
    const bool running = [&] {
        auto control = ControlClient::connect();
        if (!control || !control->send({{"command", "tvs"}})) return false;
        auto reply = control->receive();
        if (!reply || !reply->contains("tvs")) return false;
        tvs = (*reply)["tvs"];
        return true;
    }();
    if (!running) {
        if (noPairingFile()) {
            // Without a folder of its own for the control socket, a server may run unheard.
            if (std::string why; !controlSocketPath(&why)) {
                std::cerr << "zivav-areri: no pairing file, and a running Zivav Areri cannot be asked: " << why << "\n";
                return 1;
            }
            std::cout << "No TV is paired yet.\n";
            return 0;
        }
        auto store = pairingFile();
        if (!store) return 1;
        // File entries carry no live key, so their LIVE cell shows "-"; pairedAt goes through
        // unixSeconds to match the number the server sends.
        for (const auto& tv : store->tvs()) {
            tvs.push_back(
                {{"id", tv.id}, {"name", tv.name}, {"pairedAt", unixSeconds(tv.pairedAt)}, {"answers", tv.answers}});
        }
    }
    if (tvs.empty()) {
        std::cout << "No TV is paired yet.\n";
        return 0;
    }
    // Header widths 24, 36, 10 and 7 match the fitCell widths of each row below, so the columns
    // line up.
    std::cout << fitCell("NAME", 24) << " " << fitCell("ID", 36) << " " << fitCell("PAIRED", 10) << " "
              << fitCell("ANSWERS", 7) << " LIVE\n";
    for (const auto& tv : tvs) {
        const auto yesNo = [&](const char* key) {
            const auto it = tv.find(key);
            // A missing or non-boolean key shows "-", so an entry without live or answers is still
            // listed.
            return it == tv.end() || !it->is_boolean() ? "-" : it->get<bool>() ? "yes" : "no";
        };
        std::cout << fitCell(tv.value("name", ""), 24) << " " << fitCell(tv.value("id", ""), 36) << " "
                  << fitCell(day(tv.value("pairedAt", 0.0)), 10) << " " << fitCell(yesNo("answers"), 7) << " "
                  << yesNo("live") << "\n";
    }
    if (!running) std::cout << "(no Zivav Areri is running: live status unknown)\n";
    return 0;
}

// The server is sent a forget command and names the TV under "forgot"; without a server, the TV is
// removed from the file by its id.
int forgetTV(const std::string& nameOrID) {
    return changeTV(
        {{"command", "forget"}, {"tv", nameOrID}}, "forgot", nameOrID,
        [](PairingStore& store, const PairedTV& tv) { store.forget(tv.id); },
        [](const std::string& name, const std::string& id) {
            std::cout << "Forgot \"" << firstGraphemesForTerminal(name, SIZE_MAX) << "\" (" << id << ").\n";
        });
}

int setTVAnswers(const std::string& nameOrID, bool on) {
    return changeTV(
        {{"command", "tvAnswers"}, {"tv", nameOrID}, {"on", on}}, "tvAnswers", nameOrID,
        [on](PairingStore& store, const PairedTV& tv) { store.setAnswers(tv.id, on); },
        [on](const std::string& name, const std::string&) {
            std::cout << "\"" << firstGraphemesForTerminal(name, SIZE_MAX) << "\" "
                      << (on ? "may answer the agents' permission requests now."
                             : "no longer answers permission requests.")
                      << "\n";
        });
}

// Needs a running server. If connecting or sending fails, it says whether the socket path itself
// is unavailable or nothing answers there, and returns 1.
int approveRequests() {
    auto control = ControlClient::connect();
    if (!control || !control->send({{"command", "approve"}})) {
        std::string why;
        if (!controlSocketPath(&why)) {
            std::cerr << "zivav-areri: no running Zivav Areri can be reached: " << why << "\n";
        } else {
            std::cerr << "zivav-areri: no Zivav Areri is running for this user; start zivav-areri --serve (or the "
                         "tray application) first\n";
        }
        return 1;
    }
    std::cout << "Attached to the running Zivav Areri: pairing and permission requests are asked here. Ctrl-C to "
                 "stop."
              << std::endl;
    // Permission decisions go back as decide commands with the request's id and digest, plus a
    // message only when one was given.
    PermissionTerminal permissions(std::cout, [&](const PermissionRequest& r, bool allow, const std::string& why) {
        json decide = {{"command", "decide"}, {"id", r.id}, {"digest", r.digest}, {"allow", allow}};
        if (!why.empty()) decide["message"] = why;
        control->send(decide);
    });
    // Pairing answers are sent as answer messages, and a refusal because input ended adds
    // unanswered true. refuseAsked leaves the other requests for the running program to answer.
    TerminalPrompt prompt(
        std::cout,
        [&](const std::string& id, bool allow) {
            control->send({{"answer", id}, {"allow", allow}});
        },
        [&](const std::string& id) {
            control->send({{"answer", id}, {"allow", false}, {"unanswered", true}});
        },
        {}, TerminalPrompt::OnEnd::refuseAsked);
    TypedLines typed;
    for (;;) {
        // Waits on the control socket and standard input with no timeout; the pollfd array is
        // rebuilt each round.
        pollfd fds[2] = {{control->fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            // A signal that interrupts poll just restarts the wait; any other poll failure ends
            // with status 1.
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents != 0) {
            // Receives again while the client reports buffered data, so messages it has already
            // read are handled before the next wait.
            do {
                auto message = control->receive();
                // A failed receive is taken as the server having stopped, which ends the command
                // with status 0.
                if (!message) {
                    std::cout << "The server stopped." << std::endl;
                    return 0;
                }
                if (message->contains("permissions")) {
                    // When changed returns true, the pairing question is printed again under the
                    // permission output.
                    if (permissions.changed(permissionRequestsOf((*message)["permissions"]), currentTime())) {
                        prompt.askAgain();
                    }
                    continue;
                }
                // Replies to this tool's own decide commands are reported on a line of their own.
                if (message->contains("error") || message->contains("decided")) {
                    std::cout << (message->contains("error") ? "Not answered: " + message->value("error", "")
                                                             : "Answered.")
                              << std::endl;
                    continue;
                }
                // Messages of any other kind are ignored.
                if (!message->contains("requests")) continue;
                std::vector<PairingRequest> requests;
                for (const auto& r : (*message)["requests"]) {
                    // Missing fields become empty strings.
                    requests.push_back({r.value("id", ""), r.value("tvName", ""), r.value("code", "")});
                }
                prompt.requestsChanged(requests);
            } while (control->hasBuffered());
        }
        if (fds[1].revents != 0) {
            char buffer[1024];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // End of file and read errors both count as input ended; the prompt then refuses under
            // refuseAsked and the command returns 0.
            if (n <= 0) {
                prompt.inputEnded();
                return 0;
            }
            for (const std::string& line : typed.add({buffer, static_cast<std::size_t>(n)})) {
                // A typed line answers the pairing question only when the permission terminal does
                // not take it.
                if (!permissions.line(line)) prompt.line(line);
            }
        }
    }
}

}  // namespace zivav
