// ContentEncoder against the reference decoder: every class it picks draws
// exactly what the frame holds (lossless) or a close picture (JPEG), JPEG
// tables travel once per quality and hello, and the abbreviated JPEG
// completed with its tables is the image libjpeg writes in one piece.

#include "media/content_encoder.hpp"
#include "media/jpeg_compressor.hpp"
#include "media/jpeg_decompressor.hpp"
#include "media/solid_area.hpp"
#include "media/update_decoder.hpp"

#include "screen_content.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace zintra::media {
namespace {

using testing::Bgrx;
using testing::TestFrame;

// Largest difference of a colour channel between the frame and the picture
// inside r.
int maxError(const TestFrame& f, const UpdateDecoder& d, const Rect& r) {
    int worst = 0;
    for (std::int64_t y = r.y; y < r.y + r.h; ++y) {
        for (std::int64_t x = r.x; x < r.x + r.w; ++x) {
            const std::uint8_t* p = f.pixel(static_cast<int>(x), static_cast<int>(y));
            const std::uint8_t* q = d.rgba().data() + (y * d.width() + x) * 4;
            worst = std::max({worst, std::abs(p[2] - q[0]), std::abs(p[1] - q[1]), std::abs(p[0] - q[2])});
        }
    }
    return worst;
}

std::map<OpCode, int> opCounts(const std::vector<std::vector<std::uint8_t>>& messages, std::int64_t w, std::int64_t h) {
    std::map<OpCode, int> counts;
    for (const auto& m : messages) {
        auto parsed = parseUpdate(m, w, h);
        EXPECT_TRUE(parsed.ok()) << parsed.message();
        if (!parsed.ok()) continue;
        for (const auto& op : parsed->ops) ++counts[op.op];
    }
    return counts;
}

class ContentEncoderTest : public ::testing::Test {
protected:
    // Encodes the rects of f as frame `seq` and applies the messages.
    std::vector<std::vector<std::uint8_t>> send(const TestFrame& f, const std::vector<Rect>& rects, const Quality& q,
                                                EncodeResult* total = nullptr) {
        if (decoder.width() != f.width) decoder.reset(f.width, f.height);
        writer.begin(++seq);
        EncodeResult sum;
        for (const Rect& r : rects) {
            auto done = encoder.encode(f.bytes, f.width, r, q, writer);
            EXPECT_TRUE(done.ok()) << done.message();
            if (!done.ok()) continue;
            sum.exact = sum.exact && done->exact;
            sum.bytes += done->bytes;
            sum.jpegQuality = std::max(sum.jpegQuality, done->jpegQuality);
        }
        EXPECT_EQ(sum.bytes, writer.bytes());
        auto messages = writer.finish();
        for (const auto& m : messages) {
            auto applied = decoder.apply(m);
            EXPECT_TRUE(applied.ok()) << applied.message();
        }
        if (total != nullptr) *total = sum;
        return messages;
    }

    ContentEncoder encoder;
    UpdateWriter writer;
    UpdateDecoder decoder;
    std::uint32_t seq = 0;
};

TEST_F(ContentEncoderTest, LosslessRoundTripsAreExactOnScreenContent) {
    struct Case {
        const char* name;
        TestFrame frame;
        Rect rect;
        OpCode expectedOp;
    };
    const Case cases[] = {
        {"text page", testing::textPage(301, 203, 1), {0, 0, 301, 203}, OpCode::palette},
        {"text page part", testing::textPage(301, 203, 2), {13, 7, 77, 31}, OpCode::palette},
        {"ui with gradients", testing::uiPicture(400, 300, 3), {0, 0, 400, 300}, OpCode::palette},
        {"gradient", [] {
             TestFrame f(199, 101);
             for (int y = 0; y < 101; ++y) {
                 for (int x = 0; x < 199; ++x) f.set(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 2), static_cast<std::uint8_t>(x + y), 0});
             }
             return f;
         }(), {0, 0, 199, 101}, OpCode::raw},
        {"small photo", testing::photoPicture(60, 50, 4), {0, 0, 60, 50}, OpCode::raw},
        {"noise", [] { TestFrame f(64, 64); f.randomize(5); return f; }(), {0, 0, 64, 64}, OpCode::raw},
        {"one colour", TestFrame(50, 40, {1, 2, 3, 99}), {5, 5, 40, 30}, OpCode::fill},
    };
    for (const Case& c : cases) {
        EncodeResult result;
        const auto messages = send(c.frame, {c.rect}, Quality{.lossless = true}, &result);
        EXPECT_TRUE(result.exact) << c.name;
        EXPECT_EQ(maxError(c.frame, decoder, c.rect), 0) << c.name;
        EXPECT_GT(opCounts(messages, c.frame.width, c.frame.height)[c.expectedOp], 0) << c.name;
        decoder.reset(0, 0);
        encoder.reset();
    }
}

TEST_F(ContentEncoderTest, PaletteSizesPackAndUnpackOnOddWidths) {
    for (const int colours : {2, 3, 4, 5, 16, 17, 96, 200}) {
        for (const int width : {1, 7, 9, 33}) {
            TestFrame f(width, 5);
            int next = 0;
            // Runs of 4 equal pixels keep the 200-colour case flat enough for a palette.
            for (int y = 0; y < f.height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int index = (x % 4 == 0) ? (next++ % colours) : -1;
                    if (index >= 0) {
                        f.set(x, y, {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index * 7), 9, 0});
                    } else {
                        std::memcpy(f.pixel(x, y), f.pixel(x - 1, y), 4);
                    }
                }
            }
            EncodeResult result;
            send(f, {{0, 0, width, 5}}, Quality{}, &result);
            EXPECT_TRUE(result.exact) << colours << " colours, width " << width;
            EXPECT_EQ(maxError(f, decoder, {0, 0, width, 5}), 0) << colours << " colours, width " << width;
            decoder.reset(0, 0);
            encoder.reset();
        }
    }
}

TEST_F(ContentEncoderTest, ManyRectsShareBothStreamsAcrossFrames) {
    auto f = testing::uiPicture(320, 240, 8);
    // A gradient quarter: many colours, sent raw through stream 1.
    for (int y = 120; y < 240; ++y) {
        for (int x = 0; x < 160; ++x) f.set(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y), 0});
    }
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<Rect> rects;
        for (int y = 0; y < 240; y += 60) {
            for (int x = 0; x < 320; x += 80) rects.push_back({x, y, 80, 60});
        }
        send(f, rects, Quality{.lossless = true});
        EXPECT_EQ(maxError(f, decoder, {0, 0, 320, 240}), 0) << frame;
        // Change the picture a little for the next frame.
        f.fillRect(frame * 10, frame * 10, 30, 30, {0, 0, static_cast<std::uint8_t>(frame * 50), 0});
    }
}

TEST_F(ContentEncoderTest, LossyPhotoGoesAsJpegWithTablesOncePerQuality) {
    const auto f = testing::photoPicture(256, 128, 10);
    EncodeResult result;
    auto first = send(f, {{0, 0, 128, 128}, {128, 0, 128, 128}}, Quality{.jpegQuality = 80}, &result);
    EXPECT_FALSE(result.exact);
    EXPECT_EQ(result.jpegQuality, 80);
    auto counts = opCounts(first, f.width, f.height);
    EXPECT_EQ(counts[OpCode::jpegTables], 1);
    EXPECT_EQ(counts[OpCode::jpeg], 2);
    EXPECT_LE(maxError(f, decoder, {0, 0, 256, 128}), 40);
    EXPECT_EQ(encoder.tableFor(80), 0);
    EXPECT_EQ(encoder.tableFor(50), -1);

    counts = opCounts(send(f, {{0, 0, 64, 64}}, Quality{.jpegQuality = 80}), f.width, f.height);
    EXPECT_EQ(counts[OpCode::jpegTables], 0);
    counts = opCounts(send(f, {{0, 0, 64, 64}}, Quality{.jpegQuality = 50, .chroma444 = true}), f.width, f.height);
    EXPECT_EQ(counts[OpCode::jpegTables], 1);
    EXPECT_EQ(encoder.tableFor(50), 1);

    encoder.reset();
    decoder.reset(f.width, f.height);
    counts = opCounts(send(f, {{0, 0, 64, 64}}, Quality{.jpegQuality = 80}), f.width, f.height);
    EXPECT_EQ(counts[OpCode::jpegTables], 1);
}

TEST_F(ContentEncoderTest, LosslessPhotoFallsBackToNearLosslessJpegOnlyWhenRawIsFarLarger) {
    // A grainy photograph deflates to more than 4x its q95 4:4:4 JPEG; pure
    // noise is as large in any form, so it stays exact.
    const auto photo = testing::photoPicture(256, 256, 14);
    EncodeResult result;
    auto counts = opCounts(send(photo, {{0, 0, 256, 256}}, Quality{.lossless = true}, &result), 256, 256);
    EXPECT_FALSE(result.exact);
    EXPECT_EQ(result.jpegQuality, kNearLosslessQuality);
    EXPECT_EQ(counts[OpCode::jpeg], 1);
    EXPECT_LE(maxError(photo, decoder, {0, 0, 256, 256}), 16);

    TestFrame noise(128, 128);
    noise.randomize(11);
    send(noise, {{0, 0, 128, 128}}, Quality{.lossless = true}, &result);
    EXPECT_TRUE(result.exact);
    EXPECT_EQ(maxError(noise, decoder, {0, 0, 128, 128}), 0);
}

TEST_F(ContentEncoderTest, LargeRectsAreCutIntoPiecesOfAtMost65536Pixels) {
    const auto f = testing::photoPicture(700, 300, 12);
    const auto messages = send(f, {{0, 0, 700, 300}}, Quality{.jpegQuality = 70});
    for (const auto& m : messages) {
        auto parsed = parseUpdate(m, 700, 300);
        ASSERT_TRUE(parsed.ok()) << parsed.message();
        for (const auto& op : parsed->ops) {
            if (op.op == OpCode::jpeg) {
                EXPECT_LE(op.rect.w * op.rect.h, kMaxPieceArea);
            }
        }
    }
    EXPECT_LE(maxError(f, decoder, {0, 0, 700, 300}), 48);
}

TEST_F(ContentEncoderTest, SolidAreasOfAPhotoRectGoAsFillsAndStayExact) {
    // A photograph with a flat panel in its middle, sent lossy.
    auto f = testing::photoPicture(200, 160, 15);
    f.fillRect(37, 41, 120, 70, {200, 180, 160, 0});
    EXPECT_EQ(findSolidArea(f.bytes, 200, {0, 0, 200, 160}, kMinSolidArea), (Rect{37, 41, 120, 70}));
    EXPECT_EQ(findSolidArea(f.bytes, 200, {0, 0, 200, 160}, 120 * 70 + 1), Rect{});
    EncodeResult result;
    const auto counts = opCounts(send(f, {{0, 0, 200, 160}}, Quality{.jpegQuality = 60}, &result), 200, 160);
    EXPECT_GE(counts.count(OpCode::fill) ? counts.at(OpCode::fill) : 0, 1);
    EXPECT_FALSE(result.exact);
    EXPECT_EQ(maxError(f, decoder, {37, 41, 120, 70}), 0);
    EXPECT_LE(maxError(f, decoder, {0, 0, 200, 160}), 48);
    // Lossless: the parts around the panel are exact too.
    decoder.reset(0, 0);
    encoder.reset();
    TestFrame g(200, 160);
    g.randomize(16);
    g.fillRect(37, 41, 120, 70, {200, 180, 160, 0});
    send(g, {{0, 0, 200, 160}}, Quality{.lossless = true}, &result);
    EXPECT_TRUE(result.exact);
    EXPECT_EQ(maxError(g, decoder, {0, 0, 200, 160}), 0);
}

TEST_F(ContentEncoderTest, RefusesRectsOutsideTheFrame) {
    const TestFrame f(32, 32);
    UpdateWriter w;
    w.begin(1);
    for (const Rect r : {Rect{0, 0, 33, 1}, Rect{0, 31, 1, 2}, Rect{-1, 0, 2, 2}, Rect{0, 0, 0, 5}}) {
        EXPECT_EQ(encoder.encode(f.bytes, f.width, r, Quality{}, w).message(), "rect outside frame");
    }
    EXPECT_TRUE(w.empty());
}

// The abbreviated image completed with its tables carries the same scan as
// the full file libjpeg writes; the two decode to the same pixels.
TEST_F(ContentEncoderTest, RebuiltJpegMatchesAFullEncode) {
    const auto f = testing::photoPicture(96, 80, 13);
    for (const bool chroma444 : {false, true}) {
        decoder.recordJpegFiles(true);
        send(f, {{0, 0, 96, 80}}, Quality{.jpegQuality = 77, .chroma444 = chroma444});
        ASSERT_FALSE(decoder.jpegFiles().empty());
        const auto rebuilt = decoder.jpegFiles().back();

        detail::JpegCompressor full;
        ASSERT_TRUE(detail::compressBgrx(full, {f.bytes.data(), 96 * 4, 96, 80}, detail::JpegSettings{77, chroma444, false}));
        const std::vector<std::uint8_t> whole(full.output.begin(), full.output.begin() + static_cast<std::ptrdiff_t>(full.outputSize));
        EXPECT_EQ(rebuilt.size(), whole.size());
        // Segments of both, by marker, in order of appearance per marker.
        auto segments = [](const std::vector<std::uint8_t>& file) {
            std::multimap<int, std::vector<std::uint8_t>> out;
            std::size_t at = 2;
            while (at + 4 <= file.size()) {
                const int marker = file[at + 1];
                const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
                if (marker == 0xDA) {  // SOS: the scan to the end
                    out.emplace(marker, std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at), file.end()));
                    break;
                }
                out.emplace(marker, std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at),
                                                              file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length)));
                at += 2 + length;
            }
            return out;
        };
        EXPECT_EQ(segments(rebuilt), segments(whole)) << "444 " << chroma444;

        detail::JpegDecompressor jpeg;
        std::vector<std::uint8_t> a(96 * 80 * 4), b(96 * 80 * 4);
        ASSERT_TRUE(detail::decompressRgba(jpeg, rebuilt.data(), rebuilt.size(), {a.data(), 96 * 4, 96, 80}));
        ASSERT_TRUE(detail::decompressRgba(jpeg, whole.data(), whole.size(), {b.data(), 96 * 4, 96, 80}));
        EXPECT_EQ(a, b);
        decoder.recordJpegFiles(false);
    }
}

}  // namespace
}  // namespace zintra::media
