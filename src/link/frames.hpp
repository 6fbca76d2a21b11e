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
// What a TV may send the computer: its messages are a few hundred bytes.
inline constexpr std::size_t kMaxTVFramePayload = 65536;

// The frame of `payload` (at most kMaxFramePayload bytes: larger payloads are
// never produced).
Bytes frame(std::span<const std::uint8_t> payload);

class FrameReader {
  public:
    explicit FrameReader(std::size_t maxPayload = kMaxFramePayload) : maxPayload_(maxPayload) {}

    // Returns the payloads completed by `chunk`, in stream order. A length over
    // `maxPayload` empties everything buffered (this chunk's rest included) and
    // is remembered in `sawOversized`; frames taken before it are still
    // returned, and reading goes on with the next chunk. What is buffered never
    // exceeds one frame plus one chunk.
    std::vector<Bytes> feed(std::span<const std::uint8_t> chunk);

    std::size_t buffered() const { return buffer_.size(); }
    bool sawOversized() const { return sawOversized_; }

  private:
    std::size_t maxPayload_;
    bool sawOversized_ = false;
    Bytes buffer_;
};

}  // namespace zivav
