// What the command lines of both programs (zivav-areri and zivav-tv) share.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zivav {

// `text` as a whole decimal number in [low, high]; nothing for anything else.
std::optional<long> numberIn(std::string_view text, long low, long high);

// "<program> <version>", as --version prints it.
std::string versionLine(const char* program);

}  // namespace zivav
