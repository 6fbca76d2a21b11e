// What zivav-tv remembers between runs: its own identity and the computers it
// is paired with. Kept in the user's data folder (~/.local/share on Linux) as
// zivav-tv/state.json, mode 0600.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/bytes.hpp"

namespace zivav::tv {

struct Computer {
    std::string serverID;
    std::string serverName;
    Bytes secret;
    std::string host;  // where the computer was last found
    std::uint16_t port = 0;
    bool operator==(const Computer&) const = default;
};

struct State {
    std::string tvID;
    std::string tvName;
    std::vector<Computer> computers;  // in the order they were paired

    // The computer with that serverID, or nullptr.
    const Computer* find(const std::string& serverID) const;
    // Adds `computer`, or replaces the one with its serverID (a pairing made again).
    void remember(Computer computer);
    // The paired computer whose serverID `computer` claims under another name
    // or address, or nullptr. Any computer can claim any id (it is public in
    // the Bonjour record): replacing that pairing takes the user's word.
    const Computer* claimedBy(const Computer& computer) const;
    bool operator==(const State&) const = default;
};

std::string statePath();
// The state in `path`. A file of the earlier one-computer shape is read as a
// state with that one computer; saving writes the current shape. When a file
// is there but cannot be read as a state, `problem` says why.
std::optional<State> loadState(const std::string& path, std::string* problem = nullptr);
// The state in `path`, or a new identity for this TV (a random tvID and the
// name "<computer> TV") when there is none. A file that is there but cannot be
// read as a state is moved aside first ("state.json.unreadable-<UTC time>",
// said in `notice`); nullopt, with the reason in `notice`, when it could not
// be, so that nothing writes over it. Temporaries of saves cut short are removed.
std::optional<State> loadOrCreateState(const std::string& path, std::string& notice);
// False when it could not be written, or would be too large to read back.
bool saveState(const std::string& path, const State& state);

}  // namespace zivav::tv
