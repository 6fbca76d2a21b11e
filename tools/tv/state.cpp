/*
 * Keeps the TV's identity and its paired computers in a JSON state file. loadOrCreateState reads
 * the file at start and falls back to a new random tvID when the file is missing, or when it was
 * unreadable and could be moved aside; loadState only reads. decodeState accepts either a
 * "computers" list or one computer's fields beside tvID, and drops any computer without a secret.
 * remember replaces any entry with the same serverID. saveState writes the whole list at once as a
 * private file.
 */
#include "state.hpp"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "link/uuid.hpp"
#include "model/json_int.hpp"
#include "platform/files.hpp"
#include "platform/host_name.hpp"
#include "platform/user_folders.hpp"

namespace zivav::tv {
namespace {

// A state file is a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxStateBytes = 1024 * 1024;

// Gives an empty string when the key is missing or does not hold a string.
std::string stringAt(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A computer as stored; nullopt when it lacks what resuming needs.
std::optional<Computer> computerFrom(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    Computer c{stringAt(j, "serverID"), stringAt(j, "serverName"), {}, stringAt(j, "host"), 0};
    // A secret that does not decode leaves the secret empty, and the computer is then dropped
    // below.
    if (auto secret = base64Decode(stringAt(j, "secret"))) c.secret = std::move(*secret);
    if (auto it = j.find("port"); it != j.end()) {
        // A port outside 1 to 65535 keeps 0; for example, 70000 or -1 both leave 0.
        if (auto port = exactInt64(*it); port && *port > 0 && *port < 65536) c.port = static_cast<std::uint16_t>(*port);
    }
    if (c.secret.empty()) return std::nullopt;
    return c;
}

}  // namespace

// The pointer points into computers and is invalid once that vector changes.
const Computer* State::find(const std::string& serverID) const {
    auto it =
        std::find_if(computers.begin(), computers.end(), [&](const Computer& c) { return c.serverID == serverID; });
    return it == computers.end() ? nullptr : &*it;
}

// The stored entry is replaced whole, including its secret, host and port.
void State::remember(Computer computer) {
    auto it = std::find_if(computers.begin(), computers.end(),
                           [&](const Computer& c) { return c.serverID == computer.serverID; });
    if (it == computers.end()) {
        computers.push_back(std::move(computer));
    } else {
        *it = std::move(computer);
    }
}

std::string statePath() {
    return userDataDirectory() + "/zivav-tv/state.json";
}

// A saved "A" and a new pairing that reports A's id under the name "B" returns A. The same id with
// the same name, host and port returns nullptr, and that pairing simply replaces the old one.
const Computer* State::claimedBy(const Computer& computer) const {
    const Computer* known = find(computer.serverID);
    if (known == nullptr ||
        (known->serverName == computer.serverName && known->host == computer.host && known->port == computer.port)) {
        return nullptr;
    }
    return known;
}

namespace {

std::optional<State> decodeState(const std::string& text) {
    // Parsing without exceptions yields a discarded value on bad JSON; that value is not an
    // object, so it gives nullopt.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    State s{stringAt(j, "tvID"), stringAt(j, "tvName"), {}};
    // A state without tvID is not accepted at all, since the TV's identity is what the computers
    // know it by.
    if (s.tvID.empty()) return std::nullopt;
    if (auto list = j.find("computers"); list != j.end() && list->is_array()) {
        for (const auto& entry : *list) {
            if (auto c = computerFrom(entry)) s.remember(std::move(*c));
        }
    } else if (auto only = computerFrom(j)) {
        s.computers.push_back(std::move(*only));  // the one-computer shape: its fields sit beside tvID
    }
    return s;
}

}  // namespace

std::optional<State> loadState(const std::string& path, std::string* problem) {
    const SmallFile file = readSmallFile(path, kMaxStateBytes);
    auto state = file.text ? decodeState(*file.text) : std::nullopt;
    // A missing file is not a problem to report; a file that was read but did not decode is
    // reported as not written by zivav-tv.
    if (!state && problem != nullptr && file.problem != SmallFile::Problem::missing) {
        const std::string why = file.problem == SmallFile::Problem::none         ? "it is not a state zivav-tv wrote"
                                : file.problem == SmallFile::Problem::notRegular ? "not a regular file"
                                : file.problem == SmallFile::Problem::tooLarge   ? "too large"
                                                                                 : std::strerror(file.error);
        *problem = path + " cannot be read (" + why + ")";
    }
    return state;
}

std::optional<State> loadOrCreateState(const std::string& path, std::string& notice) {
    // Another zivav-tv may be saving right now: only what is a minute old was cut short.
    removeStaleTemporaries(path, std::chrono::seconds(60));
    const SmallFile file = readSmallFile(path, kMaxStateBytes);
    if (file.text) {
        if (auto state = decodeState(*file.text)) {
            if (state->tvName.empty()) state->tvName = computerName() + " TV";
            return state;
        }
    }
    // Only a file that could be read but not decoded, or one too large, is moved aside and
    // replaced. Other errors leave the file untouched and return nullopt, so the old identity is
    // not overwritten.
    if (file.problem == SmallFile::Problem::none || file.problem == SmallFile::Problem::tooLarge) {
        int error = 0;
        const auto copy = moveUnreadableAside(path, error);
        if (!copy) {
            notice = path + " cannot be read, nor moved aside (" + std::strerror(error) + "); it is left as it is";
            return std::nullopt;
        }
        notice = path + " could not be read; moved it to " + *copy + " and started with a new identity";
    } else if (file.problem != SmallFile::Problem::missing) {
        notice = path + " cannot be read (" +
                 (file.problem == SmallFile::Problem::notRegular ? std::string("not a regular file")
                                                                 : std::string(std::strerror(file.error))) +
                 "); it is left as it is";
        return std::nullopt;
    }
    // A new identity is made only when no file existed or the old one was moved aside.
    return State{randomUUID(), computerName() + " TV", {}};
}

bool saveState(const std::string& path, const State& s) {
    if (!createParentFolder(path)) return false;
    nlohmann::json computers = nlohmann::json::array();
    for (const Computer& c : s.computers) {
        computers.push_back({{"serverID", c.serverID},
                             {"serverName", c.serverName},
                             {"secret", base64Encode(c.secret)},
                             {"host", c.host},
                             {"port", c.port}});
    }
    const nlohmann::json j = {{"tvID", s.tvID}, {"tvName", s.tvName}, {"computers", std::move(computers)}};
    // Invalid UTF-8 is replaced rather than throwing, so a save never fails on a strange name.
    const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A file the next start could not read would lose every pairing.
    return text.size() <= kMaxStateBytes && writePrivateFileAtomically(path, text);
}

}  // namespace zivav::tv
