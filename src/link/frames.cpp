/*
 * Writes and reads the link's length-prefixed frames: frame puts a 4-byte big-endian length before
 * a payload, and FrameReader::feed appends each chunk to its buffer, cuts every complete frame off
 * the front and keeps the rest for the next call.
 */
#include "link/frames.hpp"

namespace zivav {

Bytes frame(std::span<const std::uint8_t> payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    Bytes out;
    out.reserve(4 + payload.size());
    // Shifts of 24, 16, 8 and 0 put the most significant byte first: a length of 258 becomes 00 00
    // 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<Bytes> FrameReader::feed(std::span<const std::uint8_t> chunk) {
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    std::vector<Bytes> payloads;
    std::size_t pos = 0;
    // pos marks the first unconsumed byte; the consumed frames are erased in one step after the
    // loop rather than one by one.
    while (buffer_.size() - pos >= 4) {
        const std::size_t length = (std::size_t{buffer_[pos]} << 24) | (std::size_t{buffer_[pos + 1]} << 16) |
                                   (std::size_t{buffer_[pos + 2]} << 8) | buffer_[pos + 3];
        // Checked as soon as a length is read, before its payload is waited for, so a huge
        // declared length is refused without buffering toward it.
        if (length > maxPayload_) {
            sawOversized_ = true;
            buffer_.clear();
            buffer_.shrink_to_fit();
            return payloads;
        }
        // A frame still missing bytes stays buffered from its length prefix onward, so the next
        // call rereads it whole.
        if (buffer_.size() - pos < length + 4) break;
        const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(pos + 4);
        payloads.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(length));
        pos += length + 4;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    // Do not hold on to the room a large frame needed.
    if (buffer_.empty() && buffer_.capacity() > 65536) buffer_.shrink_to_fit();
    return payloads;
}

}  // namespace zivav
