// Framing of the TV link's TCP stream: a 4-byte big-endian length, then the
// payload. The reader is fed whatever chunks the connection delivers and keeps
// the unconsumed bytes between calls. One connection's thread only.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "link/bytes.hpp"

namespace zivav {

inline constexpr std::size_t kMaxFramePayload = 4194304;

// The frame of `payload` (at most kMaxFramePayload bytes: larger payloads are
// never produced).
Bytes frame(std::span<const std::uint8_t> payload);

class FrameReader {
public:
    // Returns the payloads completed by `chunk`, in stream order. A length over
    // kMaxFramePayload empties everything buffered (this chunk's rest included);
    // frames taken before it are still returned, and reading goes on with the
    // next chunk. What is buffered never exceeds one frame plus one chunk.
    std::vector<Bytes> feed(std::span<const std::uint8_t> chunk);

    std::size_t buffered() const { return buffer_.size(); }

private:
    Bytes buffer_;
};

}  // namespace zivav
