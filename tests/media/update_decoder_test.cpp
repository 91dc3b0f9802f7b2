// The reference decoder: copies behave as if the source were read whole
// first, and every fault a viewer must catch is an error, not a wrong picture.

#include "media/update_decoder.hpp"
#include "media/content_encoder.hpp"
#include "media/zlib_stream.hpp"

#include "screen_content.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace zintra::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes numbered(int w, int h) {
    Bytes rgba(static_cast<std::size_t>(w * h * 4));
    // Each byte is i * 7 + i / 251. Neighbouring bytes differ, and the i / 251 term breaks the
    // 256-byte repeat of i * 7, so a copy from the wrong place shows. w * h * 4 must fit in an
    // int.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return rgba;
}

TEST(UpdateDecoder, CopiesMatchASourceReadWholeFirst) {
    constexpr int w = 37, h = 29;
    std::mt19937 rng(1);
    UpdateDecoder decoder;
    decoder.reset(w, h);
    Bytes model = numbered(w, h);
    ASSERT_TRUE(decoder.setPicture(model).ok());
    for (int i = 0; i < 300; ++i) {
        const int cw = 1 + static_cast<int>(rng() % w), ch = 1 + static_cast<int>(rng() % h);
        const int dx = static_cast<int>(rng() % static_cast<unsigned>(w - cw + 1));
        const int dy = static_cast<int>(rng() % static_cast<unsigned>(h - ch + 1));
        // Sizes run from 1 up to the full picture, and both positions keep their rectangles inside
        // it. Source and destination often overlap.
        const int sx = static_cast<int>(rng() % static_cast<unsigned>(w - cw + 1));
        const int sy = static_cast<int>(rng() % static_cast<unsigned>(h - ch + 1));
        UpdateWriter writer;
        writer.begin(static_cast<std::uint32_t>(i));
        ASSERT_TRUE(writer.copy({dx, dy, cw, ch}, sx, sy).ok());
        // The single message carries the one copy.
        ASSERT_TRUE(decoder.apply(writer.finish()[0]).ok());
        // The model writes from this snapshot, so an overlapping copy is modelled as reading the
        // whole source before writing anything.
        const Bytes before = model;
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw * 4; ++x) {
                // Each index is a row offset plus a byte offset, with x counting bytes across cw *
                // 4.
                model[static_cast<std::size_t>(((dy + y) * w + dx) * 4 + x)] = before[static_cast<std::size_t>(((sy + y) * w + sx) * 4 + x)];
            }
        }
        ASSERT_EQ(Bytes(decoder.rgba().begin(), decoder.rgba().end()), model) << "copy " << i;
    }
}

TEST(UpdateDecoder, FaultsAreErrors) {
    struct Case {
        const char* name;
        std::function<void(UpdateWriter&, ZlibDeflater&)> write;
        const char* error;
    };
    // Three colours, so any index of 3 or more is out of range.
    const std::uint32_t three[] = {1, 2, 3};
    // The cases are: index 0xFF; one index byte for a 4 x 2 rectangle; four bytes for a 1 x 1 raw
    // rectangle; a JPEG with only start and end markers naming a table that was never sent; and a
    // fill nine pixels wide in an 8 x 8 picture.
    const Case cases[] = {
        {"palette index past the colours",
         [&](UpdateWriter& w, ZlibDeflater& z) { w.palette({0, 0, 4, 1}, three, z.chunk(Bytes{0xFF})).message(); },
         "palette index out of range"},
        {"palette chunk too short",
         [&](UpdateWriter& w, ZlibDeflater& z) { w.palette({0, 0, 4, 2}, three, z.chunk(Bytes{0x00})).message(); },
         "chunk too short"},
        {"raw chunk too long",
         [](UpdateWriter& w, ZlibDeflater& z) { w.raw({0, 0, 1, 1}, RawFilter::none, z.chunk(Bytes(4, 1))).message(); },
         "chunk too long"},
        {"jpeg without tables",
         [](UpdateWriter& w, ZlibDeflater&) { w.jpeg({0, 0, 8, 8}, 5, Bytes{0xFF, 0xD8, 0xFF, 0xD9}).message(); },
         "jpeg table missing"},
        {"op outside picture",
         [](UpdateWriter& w, ZlibDeflater&) { w.fill({0, 0, 9, 1}, 1, 2, 3).message(); },
         "op outside picture"},
    };
    for (const Case& c : cases) {
        UpdateDecoder decoder;
        decoder.reset(8, 8);
        UpdateWriter writer;
        ZlibDeflater z;
        writer.begin(1);
        // Anything the writer returns is dropped through message(), so only the decoder's verdict
        // is tested.
        c.write(writer, z);
        // The error text must match exactly.
        EXPECT_EQ(decoder.apply(writer.finish()[0]).message(), c.error) << c.name;
    }
}

TEST(UpdateDecoder, HandsVideoOpsToItsHookInOrder) {
    UpdateDecoder decoder;
    decoder.reset(4, 4);
    std::vector<OpCode> seen;
    // Returning an empty Result reports success. The fill between the video ops is drawn by the
    // decoder and never reaches the hook.
    decoder.setVideoHook([&](const ParsedOp& op, UpdateDecoder&) -> Result<void> {
        seen.push_back(op.op);
        return {};
    });
    UpdateWriter writer;
    writer.begin(9);
    ASSERT_TRUE(writer.videoConfig(4, 4, "avc1.42E01F").ok());
    ASSERT_TRUE(writer.videoFrame(4, 4, true, Bytes{0, 0, 1, 0x65}).ok());
    ASSERT_TRUE(writer.fill({0, 0, 1, 1}, 1, 1, 1).ok());
    ASSERT_TRUE(writer.videoEnd().ok());
    ASSERT_TRUE(decoder.apply(writer.finish()[0]).ok());
    EXPECT_EQ(seen, (std::vector<OpCode>{OpCode::videoConfig, OpCode::videoFrame, OpCode::videoEnd}));
    // lastSeq is the number given to begin.
    EXPECT_EQ(decoder.lastSeq(), 9u);
    EXPECT_TRUE(decoder.frameComplete());
}

// Damaged messages (bytes flipped, cut short, lengths changed) are refused
// or drawn inside the picture; the decoder never reads or writes outside
// its buffers (run under the sanitizer builds to see it).
TEST(UpdateDecoder, SurvivesDamagedMessages) {
    const auto screen = testing::uiPicture(96, 64, 3);
    const auto photo = testing::photoPicture(96, 64, 4);
    ContentEncoder encoder;
    UpdateWriter writer;
    writer.begin(1);
    // Lossless screen and photo halves, a lossy JPEG over part of the picture and a copy give the
    // decoder several kinds of ops to parse.
    ASSERT_TRUE(encoder.encode(screen.bytes, 96, {0, 0, 96, 32}, Quality{.lossless = true}, writer).ok());
    ASSERT_TRUE(encoder.encode(photo.bytes, 96, {0, 32, 96, 32}, Quality{.lossless = true}, writer).ok());
    ASSERT_TRUE(encoder.encode(photo.bytes, 96, {0, 0, 40, 30}, Quality{.jpegQuality = 60}, writer).ok());
    ASSERT_TRUE(writer.copy({10, 10, 20, 20}, 0, 0).ok());
    const Bytes good = writer.finish()[0];
    std::mt19937 rng(17);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes bad = good;
        switch (round % 3) {
        case 0:
            // Flips three random bits anywhere.
            for (int i = 0; i < 3; ++i) bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            // Truncates to a random shorter length, possibly zero.
            bad.resize(rng() % bad.size());
            break;
        default:
            // Overwrites one byte among 6 to 45, so the message must be longer than 46 bytes.
            bad[6 + rng() % 40] = static_cast<std::uint8_t>(rng());  // early headers and lengths
            break;
        }
        UpdateDecoder decoder;
        // A fresh decoder each round keeps one damaged message from affecting the next.
        decoder.reset(96, 64);
        if (!decoder.apply(bad).ok()) ++refused;
    }
    // Some damage may still decode, so only at least one refusal is required.
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace zintra::media
