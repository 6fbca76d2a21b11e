// Finds a computer that advertises the link over Bonjour (DNS-SD).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zivav::tv {

struct Found {
    std::string host;
    std::uint16_t port = 0;
    std::string serverID;  // the TXT record's "id"
};

// The first computer that answers within `timeout` (the one whose serverID is
// `serverID`, when given), with an address to connect to; nullopt, with
// `error` set, when none does or mDNS cannot be reached.
std::optional<Found> discover(std::chrono::milliseconds timeout, std::string& error, const std::string& serverID = {});

}  // namespace zivav::tv
