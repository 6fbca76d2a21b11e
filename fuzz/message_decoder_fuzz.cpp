// Decodes arbitrary bytes as a link message; whatever decodes must encode and
// decode again to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "link/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = zivav::decodeMessage(text);
    if (!decoded.message) return 0;
    auto again = zivav::decodeMessage(zivav::encodeMessage(*decoded.message));
    // Names with bytes that are not UTF-8 cannot decode, so they never get here.
    if (!again.message || !(*again.message == *decoded.message)) std::abort();
    return 0;
}
