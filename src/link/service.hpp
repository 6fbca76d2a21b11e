// Where a TV finds the computer: the Bonjour service type it browses for and
// the TCP port the server listens on unless told otherwise. Both ends use
// these; a TV application built elsewhere has them too. DO NOT CHANGE.
#pragma once

#include <cstdint>

namespace zivav {

inline constexpr std::uint16_t kDefaultPort = 47474;
inline constexpr const char* kServiceType = "_zivavareri._tcp";

}  // namespace zivav
