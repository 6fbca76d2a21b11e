// Test support: a loopback port nobody listens on now.
#pragma once

#include <cstdint>

namespace zivav::testing {

// The kernel's choice of a free port on ::1 a moment ago.
std::uint16_t freePort();

}  // namespace zivav::testing
