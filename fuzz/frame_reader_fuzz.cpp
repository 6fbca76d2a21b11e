// Feeds arbitrary bytes to the frame reader in chunks whose sizes come from the
// input, and checks what it buffers never exceeds one frame plus one chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zivav::FrameReader reader;
    std::size_t pos = 0;
    while (pos < size) {
        // The first byte of each step picks the chunk size (1 to 256 bytes, or all that is left).
        const std::size_t want = data[pos] == 255 ? size : std::size_t{data[pos]} + 1;
        ++pos;
        const std::size_t n = std::min(want, size - pos);
        for (const auto& payload : reader.feed({data + pos, n})) {
            if (payload.size() > zivav::kMaxFramePayload) std::abort();
        }
        if (reader.buffered() > zivav::kMaxFramePayload + 4 + n) std::abort();
        pos += n;
    }
    return 0;
}
