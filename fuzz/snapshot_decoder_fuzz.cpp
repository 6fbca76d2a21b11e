// Decodes arbitrary bytes as a snapshot, as a TV does; whatever decodes must
// encode and decode again to the same snapshot.
#include <cstdlib>
#include <string_view>

#include "model/agent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = zivav::decodeSnapshot(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded) return 0;
    auto again = zivav::decodeSnapshot(zivav::encodeSnapshot(*decoded));
    if (!again || !(*again == *decoded)) std::abort();
    return 0;
}
