// What zivav-tv remembers between runs: its own identity and the pairing.
// Kept in the user's data folder (~/.local/share on Linux) as zivav-tv/state.json, mode 0600.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/bytes.hpp"

namespace zivav::tv {

struct State {
    std::string tvID;
    std::string tvName;
    std::string serverID;
    std::string serverName;
    Bytes secret;
    std::string host;  // where the computer was found
    std::uint16_t port = 0;
};

std::string statePath();
std::optional<State> loadState(const std::string& path);
bool saveState(const std::string& path, const State& state);

}  // namespace zivav::tv
