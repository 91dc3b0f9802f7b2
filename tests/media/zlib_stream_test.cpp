// The persistent deflate/inflate pair: chunks inflate on arrival with the
// dictionary of the chunks before them, resets start a new stream, and a
// chunk that yields more or fewer bytes than announced is refused.

#include "media/zlib_stream.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zintra::media {
namespace {

// Builds exactly n bytes of repetitive text from six words, cutting the last word short, so the
// data compresses well.
std::vector<std::uint8_t> textBytes(std::size_t n, std::uint32_t seed) {
    static const std::string words[] = {"the ", "stream ", "zlib ", "picture ", "viewer ", "\n"};
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
        const auto& w = words[rng() % std::size(words)];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
}

TEST(ZlibStream, ChunksEndWithSyncFlushAndOnlyTheFirstHasAHeader) {
    ZlibDeflater deflater;
    // Two chunks from one deflater belong to one continuing stream.
    const auto a = deflater.chunk(textBytes(3000, 1));
    const auto b = deflater.chunk(textBytes(3000, 2));
    for (const auto* c : {&a, &b}) {
        ASSERT_GE(c->size(), 4u);
        // Each chunk ends with the 00 00 FF FF marker of a zlib sync flush, so the receiver can
        // inflate it fully without waiting for the next chunk.
        EXPECT_EQ((std::vector<std::uint8_t>(c->end() - 4, c->end())), (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF}));
    }
    EXPECT_EQ(a[0], 0x78);  // zlib header, 32 KiB window, deflate
    // This is the zlib header rule: the first two bytes, read as a big-endian number, are a
    // multiple of 31.
    EXPECT_EQ((a[0] * 256 + a[1]) % 31, 0);
    deflater.reset();
    // After reset, the next chunk opens a new stream and so starts with a header again.
    EXPECT_EQ(deflater.chunk(textBytes(10, 3))[0], 0x78);
}

TEST(ZlibStream, LaterChunksUseTheDictionaryAndInflateOnArrival) {
    ZlibDeflater deflater;
    ZlibInflater inflater;
    std::vector<std::uint8_t> first(5000);
    std::mt19937 rng(7);
    // Random bytes barely compress, so the first chunk is about as large as its input.
    for (auto& byte : first) byte = static_cast<std::uint8_t>(rng());
    const auto a = deflater.chunk(first);
    const auto b = deflater.chunk(first);  // repeated: a few bytes with the dictionary
    // The second copy is encoded as back-references into the first, which the 5000 bytes keep
    // within the 32 KiB window.
    EXPECT_LT(b.size(), a.size() / 10);
    std::vector<std::uint8_t> out(first.size());
    ASSERT_TRUE(inflater.chunkInto(a, out).ok());
    EXPECT_EQ(out, first);
    // chunk() returns the output instead of filling a span. Both calls share the inflater's state,
    // which the second chunk depends on.
    auto again = inflater.chunk(b);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(*again, first);
}

TEST(ZlibStream, ResetOnBothSidesStartsAFreshPair) {
    ZlibDeflater deflater;
    ZlibInflater inflater;
    const auto data = textBytes(2000, 9);
    ASSERT_TRUE(inflater.chunk(deflater.chunk(data)).ok());
    deflater.reset();
    // Both sides reset together: the new chunk starts with a header, which an inflater still
    // continuing the old stream would not expect.
    inflater.reset();
    auto out = inflater.chunk(deflater.chunk(data));
    ASSERT_TRUE(out.ok()) << out.message();
    EXPECT_EQ(*out, data);
}

TEST(ZlibStream, EmptyAndLargeChunksRoundTrip) {
    // The deflater is constructed with 1. Empty chunks before and after a 3,000,000-byte chunk
    // must each inflate to exactly their size.
    ZlibDeflater deflater(1);
    ZlibInflater inflater;
    std::vector<std::uint8_t> big(3'000'000);
    std::mt19937 rng(4);
    for (auto& byte : big) byte = static_cast<std::uint8_t>(rng() % 7);
    for (const auto& data : {std::vector<std::uint8_t>{}, big, std::vector<std::uint8_t>{}}) {
        std::vector<std::uint8_t> out(data.size());
        auto done = inflater.chunkInto(deflater.chunk(data), out);
        ASSERT_TRUE(done.ok()) << done.message();
        EXPECT_EQ(out, data);
    }
}

TEST(ZlibStream, ChunkOfTheWrongSizeIsRefused) {
    const auto data = textBytes(1000, 5);
    struct Case {
        std::size_t expected;
        const char* error;
    };
    // The output span fixes the expected size: 999 bytes leaves inflated data over, and 1001 bytes
    // leaves one byte unfilled.
    for (const Case c : {Case{999, "chunk too long"}, Case{1001, "chunk too short"}}) {
        ZlibDeflater deflater;
        ZlibInflater inflater;
        std::vector<std::uint8_t> out(c.expected);
        EXPECT_EQ(inflater.chunkInto(deflater.chunk(data), out).message(), c.error) << c.expected;
    }
}

TEST(ZlibStream, CorruptOrTruncatedChunkIsAnError) {
    ZlibDeflater deflater;
    const auto data = textBytes(1000, 6);
    auto chunk = deflater.chunk(data);
    {
        ZlibInflater inflater;
        auto bad = chunk;
        bad[0] = 0x12;  // not a zlib header
        std::vector<std::uint8_t> out(data.size());
        // Errors reported by zlib itself carry the "zlib: " prefix.
        EXPECT_NE(inflater.chunkInto(bad, out).message().find("zlib: "), std::string::npos);
    }
    {
        ZlibInflater inflater;
        std::vector<std::uint8_t> out(data.size());
        // Half a chunk inflates without a zlib error but yields fewer bytes than the output span
        // holds.
        EXPECT_EQ(inflater.chunkInto(std::span(chunk).first(chunk.size() / 2), out).message(), "chunk too short");
    }
}

TEST(ZlibStream, WholeStreamsRoundTripAndCheckTheirSize) {
    const auto data = textBytes(4096, 8);
    const auto z = deflateWhole(data);
    auto back = inflateWhole(z, data.size());
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, data);
    // inflateWhole demands the exact decompressed size and refuses one byte too few or too many.
    EXPECT_FALSE(inflateWhole(z, data.size() - 1).ok());
    EXPECT_FALSE(inflateWhole(z, data.size() + 1).ok());
}

}  // namespace
}  // namespace zintra::media
