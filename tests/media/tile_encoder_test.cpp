/*
 * Tests encodeRect and the reusable TileEncoder, which turn a rectangle of a BGRX frame into a
 * baseline JPEG at a given quality. The tests check the segment order and the quantization tables,
 * which must be the Annex K tables scaled by the IJG quality formula. They also check the fixed
 * sampling, Huffman and scan headers, and that the decoded image has the rectangle's size and
 * colours. Output must be byte-identical to a reference encode of a copied RGB or RGBA image. Bad
 * sizes and rectangles must give errors, and a reused encoder must match a fresh one tile by tile.
 */
#include "media/tile_encoder.hpp"

#include "annex_k_tables.hpp"
#include "frame_builder.hpp"
#include "jpeg_inspection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace zintra::media {
namespace {

using testing::Bgrx;
using testing::ReferenceInput;
using testing::Segment;
using testing::TestFrame;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// These are the standard JPEG marker codes that follow 0xFF: start and end of image, quantization
// table, baseline frame, Huffman table and start of scan.
constexpr std::uint8_t kSoi = 0xD8, kEoi = 0xD9, kDqt = 0xDB, kSof0 = 0xC0, kDht = 0xC4, kSos = 0xDA;

// A frame with some structure (gradients and sharp edges) so that every
// part of the encoder has work to do.
TestFrame patternFrame(int w, int h) {
    TestFrame frame(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Blue is x * 3 mod 256 (x 100 gives 44) and green is y * 5 mod 256. Red flips between
            // 230 and 20 on bit 7 of x ^ y, which makes 128-pixel blocks with hard edges. The X
            // byte varies too.
            frame.set(x, y, {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                             static_cast<std::uint8_t>((x ^ y) & 0x80 ? 230 : 20),
                             static_cast<std::uint8_t>(x + y)});
        }
    }
    return frame;
}

std::vector<std::uint8_t> encodeOk(const TestFrame& frame, const Rect& r, int quality) {
    auto jpeg = encodeRect(frame.bytes, frame.width, r, quality);
    // On failure it records a non-fatal failure and returns an empty vector, so the caller keeps
    // running and its later checks fail.
    EXPECT_TRUE(jpeg.ok()) << jpeg.message();
    return jpeg.ok() ? std::move(jpeg).value() : std::vector<std::uint8_t>{};
}

// The IJG scaling of a standard table, in the zig-zag order of a DQT segment.
std::vector<int> scaledZigZag(const std::array<int, 64>& natural, int quality) {
    quality = std::clamp(quality, 1, 100);
    // Examples: quality 70 gives scale 60, so a table entry of 16 becomes (960 + 50) / 100 = 10.
    // Quality 35 gives 142, so 16 becomes 23. Quality 100 gives scale 0, so every entry clamps to
    // 1. Quality 1 gives 5000, so 16 becomes 800 and clamps to 255.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> zigzag;
    // Walk the anti-diagonals, alternating direction, starting upwards.
    for (int d = 0; d < 15; ++d) {
        for (int i = 0; i <= d; ++i) {
            // On even diagonals the row falls as i grows, on odd ones it rises. Diagonal 2 yields
            // natural indices 16, 9, 2. Cells past row or column 7 on diagonals 8 to 14 are
            // skipped, leaving exactly 64 values.
            const int row = d % 2 == 0 ? d - i : i;
            const int column = d - row;
            if (row < 8 && column < 8) {
                zigzag.push_back(std::clamp((natural[static_cast<std::size_t>(row * 8 + column)] * scale + 50) / 100, 1, 255));
            }
        }
    }
    return zigzag;
}

std::vector<std::uint8_t> dhtPayload(int tableClass, int id, const testing::HuffmanTable& table) {
    // The first byte holds the class in its high nibble (0 is DC, 1 is AC) and the table id in its
    // low nibble. The 16 code-length counts follow, then the symbols.
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(tableClass << 4 | id)};
    payload.insert(payload.end(), table.counts.begin(), table.counts.end());
    payload.insert(payload.end(), table.symbols.begin(), table.symbols.end());
    return payload;
}

class TileJpegTables : public ::testing::TestWithParam<int> {};

TEST_P(TileJpegTables, HasTheSegmentsAndTablesOfABaselineStandardFile) {
    const int quality = GetParam();
    const TestFrame frame = patternFrame(200, 150);
    const Rect r{37, 21, 101, 67};
    const auto jpeg = encodeOk(frame, r, quality);
    const auto segments = testing::splitSegments(jpeg);

    std::vector<std::uint8_t> markers;
    for (const Segment& s : segments) markers.push_back(s.marker);
    // Exactly one frame and one scan, two quantization tables and four Huffman tables, in this
    // order.
    ASSERT_THAT(markers, ElementsAreArray({kSoi, kDqt, kDqt, kSof0, kDht, kDht, kDht, kDht, kSos, kEoi}));

    const std::array<const std::array<int, 64>*, 2> standard = {&testing::kAnnexKLuminance,
                                                                &testing::kAnnexKChrominance};
    for (int id = 0; id < 2; ++id) {
        const auto& dqt = segments[static_cast<std::size_t>(1 + id)].payload;
        // One byte of precision and id, then 64 one-byte entries. Precision is 0 for 8-bit, so the
        // byte equals the table id.
        ASSERT_EQ(dqt.size(), 65u);
        EXPECT_EQ(dqt[0], id) << "8-bit precision, table " << id;
        EXPECT_THAT(std::vector<int>(dqt.begin() + 1, dqt.end()),
                    ElementsAreArray(scaledZigZag(*standard[static_cast<std::size_t>(id)], quality)))
            << "table " << id;
    }

    // Precision 8, height, width, then Y 2x2 on table 0, Cb and Cr 1x1 on table 1.
    EXPECT_THAT(segments[3].payload,
                ElementsAreArray({8, 0, 67, 0, 101, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

    // Luminance uses id 0 and chrominance uses id 1, matching the table selectors in the frame and
    // scan headers.
    EXPECT_EQ(segments[4].payload, dhtPayload(0, 0, testing::luminanceDc()));
    EXPECT_EQ(segments[5].payload, dhtPayload(1, 0, testing::luminanceAc()));
    EXPECT_EQ(segments[6].payload, dhtPayload(0, 1, testing::chrominanceDc()));
    EXPECT_EQ(segments[7].payload, dhtPayload(1, 1, testing::chrominanceAc()));

    // All three components in one sequential scan over coefficients 0..63.
    EXPECT_THAT(segments[8].payload, ElementsAreArray({3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

// 1 reaches the baseline cap of 255, 0 and 150 are clamped.
INSTANTIATE_TEST_SUITE_P(Qualities, TileJpegTables, ::testing::Values(35, 50, 70, 100, 1, 0, 150));

struct ColourCase {
    const char* name;
    // source is in B, G, R, X byte order and rgb is the expected decoded order; the X bytes vary
    // and must not change the colour.
    Bgrx source;
    std::array<int, 3> rgb;
};

TEST(TileJpeg, DecodesToTheRectangleWithItsColours) {
    const ColourCase cases[] = {
        {"blue", {255, 0, 0, 7}, {0, 0, 255}},
        {"red", {0, 0, 255, 0}, {255, 0, 0}},
        {"green", {0, 255, 0, 255}, {0, 255, 0}},
        {"white", {255, 255, 255, 0}, {255, 255, 255}},
    };
    // A 2x2 arrangement of 32x32 patches at an odd place in a larger frame
    // whose surroundings are grey: the rectangle must pick exactly the patches.
    TestFrame frame(150, 120, {128, 128, 128, 0});
    // The origin (13, 9) is not a multiple of 8, so blocks do not line up with the frame.
    const Rect r{13, 9, 64, 64};
    for (int i = 0; i < 4; ++i) {
        // Patch i goes to column i % 2 and row i / 2; i 3 fills from (45, 41).
        frame.fillRect(13 + (i % 2) * 32, 9 + (i / 2) * 32, 32, 32, cases[i].source);
    }
    const auto decoded = testing::decodeJpeg(encodeOk(frame, r, 90));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 64);
    ASSERT_EQ(decoded->height, 64);
    for (int i = 0; i < 4; ++i) {
        // The middle of each patch, away from the chroma blur at the edges.
        const int x = (i % 2) * 32 + 16, y = (i / 2) * 32 + 16;
        // The decoded image is 3 bytes per pixel with a row of 64 pixels. The tolerance of 8
        // allows for lossy quality 90.
        const std::uint8_t* p = decoded->rgb.data() + (static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x)) * 3;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(p[c], cases[i].rgb[static_cast<std::size_t>(c)], 8) << cases[i].name << " channel " << c;
        }
    }
}

TEST(TileJpeg, HasExactlyTheRectangleSize) {
    const TestFrame frame = patternFrame(1366, 80);
    // The sizes are not multiples of 16, the block size for 2x2 luminance sampling. The first
    // rectangle ends exactly at the frame's right and bottom edges, and the last spans the full
    // width.
    for (const Rect r : {Rect{1344, 64, 22, 16}, Rect{0, 0, 1, 1}, Rect{5, 3, 17, 9}, Rect{0, 0, 1366, 64}}) {
        const auto decoded = testing::decodeJpeg(encodeOk(frame, r, 70));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, r.w);
        EXPECT_EQ(decoded->height, r.h);
    }
}

// The frame's BGRX rows go to libjpeg in place; the bytes must be those of
// encoding a copied RGB or RGBA image of the rectangle.
TEST(TileJpeg, InPlaceBgrxGivesTheBytesOfCopiedRgbAndRgba) {
    TestFrame frame(96, 80);
    frame.randomize(7);
    frame.fillRect(0, 0, 40, 30, {200, 120, 40, 9});  // flat area next to the noise
    const Rect r{3, 5, 61, 47};
    std::vector<std::uint8_t> rgb, rgba;
    for (int y = 0; y < r.h; ++y) {
        for (int x = 0; x < r.w; ++x) {
            const std::uint8_t* p = frame.pixel(static_cast<int>(r.x) + x, static_cast<int>(r.y) + y);
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
            // The reference images swap to RGB order, and the RGBA one puts 255 where X was, so
            // the result must not depend on X.
            rgba.insert(rgba.end(), {p[2], p[1], p[0], 255});
        }
    }
    for (const int quality : {35, 70}) {
        const auto ours = encodeOk(frame, r, quality);
        // Equality is byte for byte, so the in-place path must feed libjpeg identical samples.
        EXPECT_EQ(ours, testing::referenceEncode(rgb, 61, 47, ReferenceInput::rgb, quality)) << quality;
        EXPECT_EQ(ours, testing::referenceEncode(rgba, 61, 47, ReferenceInput::rgba, quality)) << quality;
    }
}

struct RefusalCase {
    const char* name;
    int frameWidth;
    int frameHeight;
    Rect r;
    // The message only has to contain this text.
    const char* error;
};

class TileJpegRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TileJpegRefusal, ReturnsAnErrorAndNoBytes) {
    const RefusalCase& c = GetParam();
    const TestFrame frame(c.frameWidth, c.frameHeight);
    const auto jpeg = encodeRect(frame.bytes, c.frameWidth, c.r, 70);
    ASSERT_FALSE(jpeg.ok());
    EXPECT_THAT(jpeg.message(), HasSubstr(c.error));
}

// 65536 fails the size check. 65501 passes it but exceeds libjpeg's 65500 limit, and zero or
// negative sizes also come back with the "jpeg encoder: " prefix. In hugeY the row lies far past
// the frame, and its byte offset, y times the stride, would not fit in 64 bits. Each test is named
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TileJpegRefusal,
    ::testing::Values(RefusalCase{"width65536", 65536, 1, {0, 0, 65536, 1}, "image too large"},
                      RefusalCase{"height65536", 1, 65536, {0, 0, 1, 65536}, "image too large"},
                      RefusalCase{"beyondLibjpegLimit", 65501, 1, {0, 0, 65501, 1}, "jpeg encoder: "},
                      RefusalCase{"zeroWidth", 64, 64, {0, 0, 0, 64}, "jpeg encoder: "},
                      RefusalCase{"negativeHeight", 64, 64, {0, 0, 64, -3}, "jpeg encoder: "},
                      RefusalCase{"pastRightEdge", 64, 64, {32, 0, 33, 64}, "rect outside frame"},
                      RefusalCase{"pastBottom", 64, 64, {0, 1, 64, 64}, "rect outside frame"},
                      RefusalCase{"negativeX", 64, 64, {-1, 0, 8, 8}, "rect outside frame"},
                      RefusalCase{"hugeY", 64, 64, {0, INT64_MAX / 2, 8, 8}, "rect outside frame"}),
    [](const auto& test) { return std::string(test.param.name); });

// One encoder used for a sequence of tiles, failures included, gives the
// bytes of a fresh encoder for each.
TEST(TileEncoderReuse, EachTileIsIndependentOfThePreviousOnes) {
    TestFrame frame = patternFrame(300, 200);
    frame.randomize(3);
    frame.fillRect(0, 0, 300, 100, {10, 200, 30, 0});
    // A one-row frame wide enough for the libjpeg-limit failure.
    const TestFrame wide(65501, 1);
    TileEncoder encoder;
    const struct {
        Rect r;
        int quality;
    } tiles[] = {{{0, 0, 300, 64}, 70}, {{64, 64, 64, 64}, 35}, {{0, 0, 0, 0}, 70},
                 {{10, 150, 290, 50}, 35}, {{0, 0, 65501, 1}, 70}, {{0, 0, 300, 64}, 70}};
    // Failures sit between successes, and the last tile repeats the first, so no state from a
    // failed or earlier tile may change the output.
    for (const auto& tile : tiles) {
        const bool tooWide = tile.r.w == 65501;
        const auto& source = tooWide ? wide.bytes : frame.bytes;
        const std::int64_t stride = tooWide ? 65501 : 300;
        const auto reused = encoder.encode(source, stride, tile.r, tile.quality);
        const auto fresh = encodeRect(source, stride, tile.r, tile.quality);
        // The success status must match, then either the bytes or the error text.
        ASSERT_EQ(reused.ok(), fresh.ok());
        if (reused.ok()) {
            EXPECT_EQ(reused.value(), fresh.value());
        } else {
            EXPECT_EQ(reused.message(), fresh.message());
        }
    }
}

}  // namespace
}  // namespace zintra::media
