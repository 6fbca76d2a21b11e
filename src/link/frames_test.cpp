/*
 * Tests the framing: the writer's big-endian prefix, a reader that must give the same payloads
 * however the stream is cut into chunks, partial frames held until their rest arrives, and the
 * length limit, where a refused length drops everything buffered, keeps frames completed before it
 * and lets reading resume.
 */
#include "link/frames.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zivav {
namespace {

// Builds a bare length prefix by hand, so a test can declare a length, including a refused one,
// with no payload behind it.
Bytes prefix(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Frames, WriterPrefixesBigEndianLength) {
    EXPECT_EQ(frame(bytesOf("abc")), join({prefix(3), bytesOf("abc")}));
    // 258 is 0x0102, so the prefix is 00 00 01 02 and byte 2 is 1.
    EXPECT_EQ(frame(Bytes(258, 'x')).at(2), 1);
    EXPECT_EQ(frame({}), prefix(0));
}

TEST(Frames, PartialThirdFrameWaitsForItsRest) {
    FrameReader reader;
    const Bytes third = frame(bytesOf("third"));
    // "one" and the empty frame are complete; only three bytes of the third frame's four-byte
    // prefix arrive, so exactly 3 bytes must stay buffered.
    Bytes chunk = join({frame(bytesOf("one")), frame({}), Bytes(third.begin(), third.begin() + 3)});
    auto got = reader.feed(chunk);
    EXPECT_EQ(got, (std::vector<Bytes>{bytesOf("one"), Bytes{}}));
    EXPECT_EQ(reader.buffered(), 3u);
    got = reader.feed(Bytes(third.begin() + 3, third.end()));
    EXPECT_EQ(got, std::vector<Bytes>{bytesOf("third")});
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(Frames, EveryChunkSizeGivesTheSameFrames) {
    std::mt19937 rng(5);
    std::vector<Bytes> payloads;
    Bytes stream;
    for (int i = 0; i < 40; ++i) {
        // Sizes from 0 to 299, each payload filled with its own index, so a frame cut at the wrong
        // place shows up as a wrong payload.
        Bytes p(rng() % 300, static_cast<std::uint8_t>(i));
        payloads.push_back(p);
        Bytes f = frame(p);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Ranges from one byte, which splits every prefix across calls, to more than the whole stream
    // in one chunk.
    for (std::size_t size : {1u, 2u, 3u, 4u, 5u, 7u, 64u, 1000u, 65536u}) {
        FrameReader reader;
        std::vector<Bytes> got;
        for (std::size_t pos = 0; pos < stream.size(); pos += size) {
            std::size_t end = std::min(stream.size(), pos + size);
            for (auto& p : reader.feed(std::span(stream).subspan(pos, end - pos))) got.push_back(std::move(p));
        }
        EXPECT_EQ(got, payloads) << size;
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(Frames, LengthLimit) {
    struct Case {
        std::size_t limit;
        std::uint32_t length;
        bool accepted;
    };
    // Each limit is tried at exactly its value, which must pass, and one above, which must fail;
    // 0xFFFFFFFF is the largest length a prefix can declare.
    for (Case c : {Case{kMaxFramePayload, 4194304, true}, Case{kMaxFramePayload, 4194305, false},
                   Case{kMaxFramePayload, 0xFFFFFFFF, false}, Case{kMaxTVFramePayload, 65536, true},
                   Case{kMaxTVFramePayload, 65537, false}}) {
        FrameReader reader(c.limit);
        // A good frame before the length: still returned when the length is refused.
        auto got = reader.feed(join({frame(bytesOf("ok")), prefix(c.length), Bytes(100, 'z')}));
        EXPECT_EQ(got, std::vector<Bytes>{bytesOf("ok")}) << c.length;
        EXPECT_EQ(reader.sawOversized(), !c.accepted) << c.length;
        if (!c.accepted) {
            EXPECT_EQ(reader.buffered(), 0u) << c.length;  // all of it dropped
            // Reading goes on with whatever comes next, as a new frame.
            EXPECT_EQ(reader.feed(frame(bytesOf("next"))), std::vector<Bytes>{bytesOf("next")});
            continue;
        }
        // The first feed already held 100 payload bytes, so this rest completes a frame of exactly
        // c.length bytes.
        got = reader.feed(Bytes(c.length - 100, 'z'));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), c.length);
    }
}

TEST(Frames, ShortInputsStayBuffered) {
    FrameReader reader;
    for (std::uint8_t b : prefix(3)) {
        EXPECT_TRUE(reader.feed(Bytes{b}).empty());  // the length arrives one byte at a time
    }
    // All four prefix bytes are held while no payload byte has arrived.
    EXPECT_EQ(reader.buffered(), 4u);
    EXPECT_EQ(reader.feed(bytesOf("abc")), std::vector<Bytes>{bytesOf("abc")});
}

}  // namespace
}  // namespace zivav
