// The program without a desktop: scans every second, publishes each snapshot
// to paired TVs, and asks about pairing requests on the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zivav {

// Runs until SIGINT or SIGTERM (status 0); 1 when the listener cannot start.
// `onNeedsYou`: a command run once per needs-you episode.
int runServe(std::uint16_t port, const std::optional<std::string>& onNeedsYou = std::nullopt,
             const std::string& listenAddress = {});

}  // namespace zivav
