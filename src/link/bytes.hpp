// Byte strings of the TV link and their standard base64 form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivav {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text);
std::string_view textOf(const Bytes& bytes);

// RFC 4648 alphabet with "=" padding, no line breaks.
std::string base64Encode(const Bytes& bytes);
// Strict: a length that is not a multiple of 4, a character outside the
// alphabet, or padding anywhere but at the end gives nullopt.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace zivav
