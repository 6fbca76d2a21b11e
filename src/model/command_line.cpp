/*
 * Parses a whole decimal number within bounds from command-line text, and builds the --version
 * line from ZIVAV_VERSION.
 */
#include "model/command_line.hpp"

#include <charconv>

namespace zivav {

std::optional<long> numberIn(std::string_view text, long low, long high) {
    long n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Empty text, trailing characters such as "12x", and overflow all make from_chars fail this
    // check.
    if (error != std::errc() || end != text.data() + text.size() || n < low || n > high) return std::nullopt;
    return n;
}

std::string versionLine(const char* program) {
    return std::string(program) + " " + ZIVAV_VERSION;
}

}  // namespace zivav
