/*
 * Lists and answers the permission requests that a running monitor holds, over its control
 * connection. listedRequests connects and fetches the list, and says on standard error why if
 * either step fails. findPermission then resolves a full id or a unique prefix, and the decision
 * goes back on the same connection. PermissionTerminal keeps the set of ids it has shown, so each
 * open request and its ending are printed once, and typed allow/deny lines go to its answer
 * callback.
 */
#include "cli/permission_commands.hpp"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "model/graphemes.hpp"
#include "server/control_client.hpp"

namespace zivav {
namespace {

using nlohmann::json;

// Text from a tool or the model, for one terminal line.
std::string shown(std::string_view text) {
    return visibleControls(text);
}

std::string agentWords(const PermissionRequest& r) {
    // Project and branch each pass through firstGraphemesForTerminal with a limit of 64. The
    // branch and its parentheses appear only when a branch is known.
    std::string words = std::string(rawValue(r.source)) + " in " + firstGraphemesForTerminal(r.project, 64);
    if (r.branch) words += " (" + firstGraphemesForTerminal(*r.branch, 64) + ")";
    return words;
}

std::optional<std::vector<PermissionRequest>> fetchRequests(ControlClient& control) {
    if (!control.send({{"command", "permissions"}})) return std::nullopt;
    auto reply = control.receive();
    // A missing reply, or one without a "permissions" array, counts as no list rather than an
    // empty one.
    if (!reply || !reply->contains("permissions") || !(*reply)["permissions"].is_array()) return std::nullopt;
    return permissionRequestsOf((*reply)["permissions"]);
}

// The running monitor and the requests it lists; nullopt, said on standard error, without one.
struct Listed {
    ControlClient control;
    std::vector<PermissionRequest> requests;
};
std::optional<Listed> listedRequests() {
    auto control = ControlClient::connect();
    if (!control) {
        std::string why;
        // If no socket path can be found, the reason is printed. If there is a path but no
        // connection, no monitor is running.
        if (!controlSocketPath(&why)) {
            std::cerr << "zivav-areri: no running Zivav Areri can be reached: " << why << "\n";
        } else {
            std::cerr << "zivav-areri: no Zivav Areri is running for this user; no request can be waiting\n";
        }
        return std::nullopt;
    }
    auto requests = fetchRequests(*control);
    if (!requests) {
        std::cerr << "zivav-areri: the running Zivav Areri did not list its requests\n";
        return std::nullopt;
    }
    // The connection is kept together with the list so the decision can be sent on it afterwards.
    return Listed{std::move(*control), std::move(*requests)};
}

}  // namespace

std::string permissionLine(const PermissionRequest& r, TimePoint now) {
    return r.id + "  " + agentWords(r) + "  [" + timeLeftText(r, now) + "]  " + shown(r.command);
}

std::string permissionDetails(const PermissionRequest& r, TimePoint now) {
    std::string text = agentWords(r) + " asks to run (" + r.toolName + "):\n    " + shown(r.command) + "\n";
    if (!r.description.empty()) text += "  the model's words: \"" + shown(r.description) + "\"\n";
    text += "  folder: " + shown(r.folder) + "\n  " + timeLeftText(r, now) + "; id " + r.id + "\n";
    return text;
}

const PermissionRequest* findPermission(const std::vector<PermissionRequest>& requests, const std::string& idOrPrefix,
                                        std::string& error) {
    const PermissionRequest* found = nullptr;
    for (const auto& r : requests) {
        // An exact id wins at once, whether open or ended. A prefix needs at least three
        // characters and matches only open requests: with ids ab12x and ab34y, "ab1" finds the
        // first, and "ab" matches neither.
        if (r.id == idOrPrefix) return &r;
        if (idOrPrefix.size() >= 3 && r.id.starts_with(idOrPrefix) && r.end == PermissionRequest::End::open) {
            if (found) {
                error = "more than one request starts with \"" + firstGraphemesForTerminal(idOrPrefix, 16) +
                        "\"; give more of its id (zivav-areri --requests)";
                return nullptr;
            }
            found = &r;
        }
    }
    if (!found) {
        error = "no request waits with the id \"" + firstGraphemesForTerminal(idOrPrefix, 16) +
                "\" (zivav-areri --requests lists them)";
    }
    return found;
}

bool PermissionTerminal::changed(std::vector<PermissionRequest> requests, TimePoint now) {
    requests_ = std::move(requests);
    bool printed = false;
    for (const auto& r : requests_) {
        // insert(...).second is true only the first time an id is seen, so an open request is
        // printed once however many lists repeat it.
        if (r.end == PermissionRequest::End::open && shown_.insert(r.id).second) {
            out_ << permissionDetails(r, now) << "  Type \"allow " << r.id << "\" or \"deny " << r.id << " [why]\"."
                 << std::endl;
            printed = true;
        } else if (r.end != PermissionRequest::End::open && shown_.erase(r.id) > 0 &&
                   r.end != PermissionRequest::End::answered) {
            out_ << r.id << ": " << endText(r.end) << "." << std::endl;
            printed = true;
        }
    }
    // One that went unseen between two lists is not listed again.
    std::erase_if(shown_, [&](const std::string& id) {
        return std::none_of(requests_.begin(), requests_.end(), [&](const PermissionRequest& r) { return r.id == id; });
    });
    return printed;
}

bool PermissionTerminal::line(const std::string& text) {
    std::istringstream words(text);
    std::string verb, id;
    words >> verb >> id;
    // Returning false means the text is not an allow or deny command. A command naming no waiting
    // request still returns true, after printing the error.
    if ((verb != "allow" && verb != "deny") || id.empty()) return false;
    std::string why;
    // Whatever follows the id, with leading blanks removed, is the reason passed on with the
    // answer.
    std::getline(words >> std::ws, why);
    std::string error;
    if (const PermissionRequest* request = findPermission(requests_, id, error)) {
        answer_(*request, verb == "allow", why);
    } else {
        out_ << error << "." << std::endl;
    }
    return true;
}

int listPermissionRequests() {
    auto listed = listedRequests();
    if (!listed) return 1;
    const TimePoint now = currentTime();
    std::size_t open = 0;
    for (const auto& r : listed->requests) {
        if (r.end != PermissionRequest::End::open) continue;
        std::cout << permissionLine(r, now) << "\n";
        ++open;
    }
    // Ended requests are skipped, so a list holding only ended ones also prints this.
    if (open == 0) std::cout << "No permission request is waiting.\n";
    return 0;
}

int answerPermissionRequest(const std::string& idOrPrefix, bool allow, const std::string& message) {
    auto listed = listedRequests();
    if (!listed) return 1;
    std::string error;
    const PermissionRequest* request = findPermission(listed->requests, idOrPrefix, error);
    if (!request) {
        std::cerr << "zivav-areri: " << error << "\n";
        return 1;
    }
    json decide = {{"command", "decide"}, {"id", request->id}, {"digest", request->digest}, {"allow", allow}};
    if (!message.empty()) decide["message"] = message;
    // A failed send and a missing reply both become nullopt and are reported as the monitor going
    // away. A reply without "decided" prints its "error" field, or "refused" when that field is
    // absent.
    auto reply = listed->control.send(decide) ? listed->control.receive() : std::nullopt;
    if (!reply || !reply->contains("decided")) {
        std::cerr << "zivav-areri: " << (reply ? reply->value("error", "refused") : "the monitor went away") << "\n";
        return 1;
    }
    std::cout << (allow ? "Allowed: " : "Denied: ") << shown(request->command) << " (" << agentWords(*request) << ")\n";
    return 0;
}

}  // namespace zivav
