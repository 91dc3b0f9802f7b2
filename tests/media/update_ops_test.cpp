// The update and cursorShape layouts: bytes as docs/stream2.md gives them,
// frames split at the cap without splitting an op, and a parser that refuses
// every op a viewer must treat as a fault.

#include "media/cursor_shape.hpp"
#include "media/update_ops.hpp"
#include "media/zlib_stream.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zintra::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each op below starts with its op byte and an 8-byte slot of four little-endian 16-bit fields (x,
// y, w, h). An op with no rect writes zeros there. The header is byte 20, then the 4-byte
// little-endian sequence number (0x01020304 becomes 4, 3, 2, 1), then the last-message flag.
TEST(UpdateWriter, WritesTheDocumentedBytes) {
    UpdateWriter writer;
    writer.begin(0x01020304);
    ASSERT_TRUE(writer.fill({1, 2, 3, 4}, 0xAA, 0xBB, 0xCC).ok());
    // copy puts the source point after the rect, so srcX 7 becomes 7, 0 and srcY 0x208 becomes 8,
    // 2.
    ASSERT_TRUE(writer.copy({0x100, 0, 5, 6}, 7, 0x208).ok());
    const std::uint32_t colours[] = {0x112233, 0x445566};
    const std::uint8_t z[] = {9, 8};
    // The palette count is written as count minus one, so 2 colours give the byte 1. Each colour
    // follows as three bytes R, G, B, then the data as a 4-byte little-endian length and its
    // bytes.
    ASSERT_TRUE(writer.palette({0, 0, 2, 1}, colours, z).ok());
    // The paeth filter goes out as the byte 1 after the rect, and the data is length-prefixed as
    // for palette.
    ASSERT_TRUE(writer.raw({0, 0, 1, 1}, RawFilter::paeth, z).ok());
    ASSERT_TRUE(writer.jpeg({0, 0, 8, 8}, 3, z).ok());
    ASSERT_TRUE(writer.jpegTables(3, z).ok());
    // Width 1920 and height 1080 take the w and h places of the rect slot (0x80, 7 and 0x38, 4).
    // The codec name follows as a one-byte length and its characters.
    ASSERT_TRUE(writer.videoConfig(1920, 1080, "avc1").ok());
    // The two numbers land where a rect's w and h go, and the flag becomes one byte before the
    // length-prefixed data.
    ASSERT_TRUE(writer.videoFrame(2, 4, true, z).ok());
    ASSERT_TRUE(writer.videoEnd().ok());
    EXPECT_EQ(writer.ops(), 9u);
    // With the default cap all nine ops fit in one message, so finish() yields a single message
    // flagged last.
    const auto messages = writer.finish();
    ASSERT_EQ(messages.size(), 1u);
    const Bytes expected = {
        20, 4, 3, 2, 1, 1,                                                    // update, seq, last
        1, 1, 0, 2, 0, 3, 0, 4, 0, 0xAA, 0xBB, 0xCC,                          // fill
        2, 0, 1, 0, 0, 5, 0, 6, 0, 7, 0, 8, 2,                                // copy
        3, 0, 0, 0, 0, 2, 0, 1, 0, 1, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 2, 0, 0, 0, 9, 8,  // palette
        4, 0, 0, 0, 0, 1, 0, 1, 0, 1, 2, 0, 0, 0, 9, 8,                       // raw
        5, 0, 0, 0, 0, 8, 0, 8, 0, 3, 2, 0, 0, 0, 9, 8,                       // jpeg
        6, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 0, 0, 0, 9, 8,                       // jpegTables
        7, 0, 0, 0, 0, 0x80, 7, 0x38, 4, 4, 'a', 'v', 'c', '1',               // videoConfig
        8, 0, 0, 0, 0, 2, 0, 4, 0, 1, 2, 0, 0, 0, 9, 8,                       // videoFrame
        9, 0, 0, 0, 0, 0, 0, 0, 0,                                            // videoEnd
    };
    EXPECT_EQ(messages[0], expected);
    // finish() hands over the buffered bytes and leaves the writer's byte count at zero.
    EXPECT_EQ(writer.bytes(), 0u);
}

TEST(UpdateWriter, SplitsAFrameAtTheCapBetweenOps) {
    // A raw op with 40 data bytes takes 1 + 8 + 1 + 4 + 40 = 54 bytes. With the 6-byte header, one
    // op makes 60 and two would make 114, so a cap of 100 forces a new message before each op.
    UpdateWriter writer(100);
    writer.begin(7);
    const Bytes z(40, 0x5A);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.raw({i, 0, 1, 1}, RawFilter::none, z).ok());
    // This is read before finish(), which resets the count. Matching it to the summed message
    // sizes shows that bytes() counts a header for each message begun.
    const std::size_t total = writer.bytes();
    const auto messages = writer.finish();
    // 6 + 54 each: one raw per message
    ASSERT_EQ(messages.size(), 5u);
    std::size_t sum = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        sum += messages[i].size();
        EXPECT_LE(messages[i].size(), 100u);
        // Each part parses on its own with the same sequence number, and only the final part
        // carries the last flag.
        auto parsed = parseUpdate(messages[i], 100, 100);
        ASSERT_TRUE(parsed.ok()) << parsed.message();
        EXPECT_EQ(parsed->seq, 7u);
        EXPECT_EQ(parsed->last, i + 1 == messages.size());
        ASSERT_EQ(parsed->ops.size(), 1u);
        EXPECT_EQ(parsed->ops[0].rect.x, static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(sum, total);
}

TEST(UpdateWriter, RefusesWhatTheLayoutCannotCarry) {
    UpdateWriter writer(100);
    writer.begin(1);
    const Bytes big(90, 0);
    const std::vector<std::uint32_t> tooMany(257, 0);
    // 6 + 1 + 8 + 1 + 4 + 90 = 110 bytes could not fit a 100-byte message even on its own, so the
    // op is refused rather than split.
    EXPECT_EQ(writer.jpeg({0, 0, 8, 8}, 0, big).message(), "operation larger than message cap");
    // A zero width is refused, and so is x 65535 with width 2, which reaches past what a 16-bit
    // field can address.
    EXPECT_EQ(writer.fill({0, 0, 0, 4}, 0, 0, 0).message(), "rect out of range");
    EXPECT_EQ(writer.fill({65535, 0, 2, 4}, 0, 0, 0).message(), "rect out of range");
    EXPECT_EQ(writer.copy({0, 0, 4, 4}, -1, 0).message(), "rect out of range");
    // The count byte holds 1 to 256 colours, so 257 colours and an empty table are both refused.
    EXPECT_EQ(writer.palette({0, 0, 4, 4}, tooMany, {}).message(), "bad colour count");
    EXPECT_EQ(writer.palette({0, 0, 4, 4}, {}, {}).message(), "bad colour count");
    EXPECT_EQ(writer.raw({0, 0, 4, 4}, std::uint8_t{2}, {}).message(), "bad filter");
    // Refused ops leave nothing behind: the writer stays empty, and finish() with no ops yields no
    // message.
    EXPECT_TRUE(writer.empty());
    EXPECT_TRUE(writer.finish().empty());
    writer.begin(2);
    // When forced, finish() emits a bare header for sequence 2 flagged last, even with no ops.
    const auto forced = writer.finish(true);
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(forced[0], (Bytes{20, 2, 0, 0, 0, 1}));
}

TEST(ParseUpdate, ReadsBackWhatTheWriterWrote) {
    UpdateWriter writer;
    writer.begin(42);
    const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
    const Bytes z = {1, 2, 3};
    ASSERT_TRUE(writer.palette({10, 20, 30, 40}, colours, z).ok());
    ASSERT_TRUE(writer.copy({0, 0, 10, 10}, 90, 90).ok());
    ASSERT_TRUE(writer.videoConfig(64, 32, "avc1.42E01F").ok());
    const auto messages = writer.finish();
    // The two trailing arguments give the picture size that ops are checked against. The copy
    // source 90, 90 with size 10 by 10 ends exactly on the edge at 100 and is accepted.
    auto parsed = parseUpdate(messages[0], 100, 100);
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    ASSERT_EQ(parsed->ops.size(), 3u);
    const ParsedOp& p = parsed->ops[0];
    EXPECT_EQ(p.op, OpCode::palette);
    EXPECT_EQ(p.rect, (Rect{10, 20, 30, 40}));
    EXPECT_EQ(p.colourCount(), 3u);
    // Colours come back as packed R, G, B bytes, three per colour.
    EXPECT_EQ(Bytes(p.colours.begin(), p.colours.end()), (Bytes{0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}));
    EXPECT_EQ(Bytes(p.data.begin(), p.data.end()), z);
    EXPECT_EQ(parsed->ops[1].srcX, 90);
    EXPECT_EQ(parsed->ops[2].codec(), "avc1.42E01F");
}

TEST(ParseUpdate, RefusesFaults) {
    // Wraps the given op bytes in a header for sequence 1 flagged last.
    auto message = [](Bytes ops) {
        Bytes m = {20, 1, 0, 0, 0, 1};
        for (std::uint8_t b : ops) m.push_back(b);  // GCC 12 misreads insert() here (-Warray-bounds)
        return m;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // In the 16 by 16 picture used below, "fill past right" puts x 15 with width 2 at 17, and
    // "copy source outside" starts at 13 with width 4. "Palette colours cut" has count byte 1,
    // meaning two colours, but only three colour bytes. "Palette data cut" announces 5 data bytes
    // and carries one, "raw length cut" has two of its four length bytes, and the 0xFFFFFFFF jpeg
    // length must be reported as truncated.
    const Case cases[] = {
        {"wrong type", {21, 1, 0, 0, 0, 1}, "not an update"},
        {"short header", {20, 1, 0}, "message too short"},
        {"unknown op", message({10, 0, 0, 0, 0, 1, 0, 1, 0}), "unknown op"},
        {"op zero", message({0, 0, 0, 0, 0, 1, 0, 1, 0}), "unknown op"},
        {"half header", message({1, 0, 0, 0}), "op truncated"},
        {"fill without colour", message({1, 0, 0, 0, 0, 1, 0, 1, 0, 5}), "op truncated"},
        {"fill past right", message({1, 15, 0, 0, 0, 2, 0, 1, 0, 5, 5, 5}), "op outside picture"},
        {"fill past bottom", message({1, 0, 0, 15, 0, 1, 0, 2, 0, 5, 5, 5}), "op outside picture"},
        {"copy source outside", message({2, 0, 0, 0, 0, 4, 0, 4, 0, 13, 0, 0, 0}), "op outside picture"},
        {"palette colours cut", message({3, 0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 2, 3}), "op truncated"},
        {"palette data cut", message({3, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 2, 3, 5, 0, 0, 0, 1}), "op truncated"},
        {"raw length cut", message({4, 0, 0, 0, 0, 1, 0, 1, 0, 0, 5, 0}), "op truncated"},
        {"raw bad filter", message({4, 0, 0, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0}), "bad op fields"},
        {"jpeg huge length", message({5, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), "op truncated"},
        {"video config cut", message({7, 0, 0, 0, 0, 2, 0, 2, 0, 4, 'a'}), "op truncated"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseUpdate(c.bytes, 16, 16).message(), c.error) << c.name;
    }
    // Video ops and tables are not bound to the picture.
    EXPECT_TRUE(parseUpdate(message({8, 0, 0, 0, 0, 64, 0, 64, 0, 1, 0, 0, 0, 0}), 16, 16).ok());
}

TEST(CursorShape, RoundTripsAndKnowsTheUnknownShape) {
    const Bytes z = {0x78, 1, 2};
    // The cursor message is byte 21, then width, height, hot x and hot y as little-endian 16-bit
    // values, then the compressed RGBA bytes as given.
    const auto m = writeCursorShape(16, 24, 3, 4, z);
    EXPECT_EQ(m, (Bytes{21, 16, 0, 24, 0, 3, 0, 4, 0, 0x78, 1, 2}));
    auto shape = parseCursorShape(m);
    ASSERT_TRUE(shape.ok()) << shape.message();
    EXPECT_EQ(shape->w, 16);
    EXPECT_EQ(shape->h, 24);
    EXPECT_EQ(shape->hotY, 4);
    EXPECT_EQ(Bytes(shape->zlibRgba.begin(), shape->zlibRgba.end()), z);
    // A zero width marks the unknown shape: all four fields are written as zero, and the hot spot
    // and data are dropped.
    const auto unknown = writeCursorShape(0, 5, 5, 5, z);
    EXPECT_EQ(unknown, (Bytes{21, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(parseCursorShape(unknown).ok());
    // A 1 by 1 shape with no image data after its fields is refused, as is a message cut off
    // inside its fields.
    EXPECT_FALSE(parseCursorShape(Bytes{21, 1, 0, 1, 0, 0, 0, 0, 0}).ok());
    EXPECT_FALSE(parseCursorShape(Bytes{21, 1, 0}).ok());
}

TEST(CursorShape, ImagesRoundTripThroughTheMessage) {
    // 3 by 2 pixels at 4 bytes each need 24 RGBA bytes, filled below with distinct values.
    CursorImage arrow{3, 2, 1, 1, {}};
    for (std::uint8_t i = 0; i < 24; ++i) arrow.rgba.push_back(static_cast<std::uint8_t>(i * 11));
    auto message = cursorShapeMessage(arrow);
    ASSERT_TRUE(message.ok()) << message.message();
    auto back = decodeCursorShape(*message);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(back->rgba, arrow.rgba);
    EXPECT_EQ(back->hotX, 1);
    // An empty image maps to the same all-zero unknown-shape message.
    EXPECT_EQ(*cursorShapeMessage(CursorImage{}), (Bytes{21, 0, 0, 0, 0, 0, 0, 0, 0}));
    // hotX must be below the width, so 3 on a 3-wide cursor is refused.
    EXPECT_EQ(cursorShapeMessage(CursorImage{3, 2, 3, 0, arrow.rgba}).message(), "hot spot outside cursor");
    // A 3 by 3 cursor needs 36 RGBA bytes but is given 24.
    EXPECT_EQ(cursorShapeMessage(CursorImage{3, 3, 0, 0, arrow.rgba}).message(), "bad cursor size");
    // A stream for fewer pixels than w*h is refused.
    auto cut = writeCursorShape(3, 3, 0, 0, deflateWhole(arrow.rgba));
    // The header claims 3 by 3, that is 36 bytes, while the stream inflates to only 24.
    EXPECT_FALSE(decodeCursorShape(cut).ok());
}

}  // namespace
}  // namespace zintra::media
