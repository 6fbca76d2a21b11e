// The program without a desktop: scans every second, publishes each snapshot
// to paired TVs, and asks about pairing requests on the terminal.
#pragma once

#include <cstdint>

namespace zivav {

// Runs until SIGINT or SIGTERM (status 0); 1 when the listener cannot start.
int runServe(std::uint16_t port);

}  // namespace zivav
