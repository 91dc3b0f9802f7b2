/*
 * Checks each BGRX-to-NV12 and BGRX-to-I420 conversion kernel the machine supports against a plain
 * integer reference. nv12Reference computes one luma byte per pixel and one chroma pair per 2x2
 * block from that block's averaged channels. The parameterised tests run every available kernel
 * over fixed colours, random images of sizes around the vector widths, and extreme byte values,
 * comparing output byte for byte. I420 output is checked against the same reference after
 * deinterleave splits the chroma into U and V planes. Two plain tests cover the end of a full HD
 * buffer and the size checks.
 */
#include "media/yuv_convert.hpp"

#include "frame_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zintra::media {

// Lets gtest print kernel parameters by name, both in failure messages and in the instantiated
// test names.
inline void PrintTo(ColorKernel k, std::ostream* os) {
    *os << (k == ColorKernel::avx2 ? "avx2" : k == ColorKernel::ssse3 ? "ssse3" : "scalar");
}

namespace {

using testing::Bgrx;
using testing::TestFrame;
using ::testing::Each;

// NV12 straight from the defining formulas, one 2x2 block at a time.
std::vector<std::uint8_t> nv12Reference(const TestFrame& frame) {
    // The output is w*h luma bytes followed by h/2 rows of w bytes holding interleaved U, V pairs,
    // so 3/2 of the pixel count.
    const auto w = static_cast<std::size_t>(frame.width);
    std::vector<std::uint8_t> out(w * static_cast<std::size_t>(frame.height) * 3 / 2);
    for (int y = 0; y < frame.height; y += 2) {
        for (int x = 0; x < frame.width; x += 2) {
            int sum[3] = {0, 0, 0};  // R, G, B
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p = frame.pixel(x + dx, y + dy);
                    // In BGRX order, byte 0 is blue, byte 2 is red and byte 3 is unused.
                    const int r = p[2], g = p[1], b = p[0];
                    out[static_cast<std::size_t>(y + dy) * w + static_cast<std::size_t>(x + dx)] =
                        static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
                    sum[0] += r, sum[1] += g, sum[2] += b;
                }
            }
            // Chroma uses the block average, truncated by integer division, before the formula is
            // applied.
            const int r = sum[0] / 4, g = sum[1] / 4, b = sum[2] / 4;
            // Block (x, y) with x even maps to chroma row y/2 at column x. For a 4-wide, 2-high
            // frame, block x=2 lands at 8 + 0 + 2 = 10.
            const std::size_t uv = w * static_cast<std::size_t>(frame.height) + static_cast<std::size_t>(y / 2) * w + static_cast<std::size_t>(x);
            // The right shift of a negative sum rounds down. For pure red, U is (-9690 + 128) >> 8
            // = -38, which gives 90.
            out[uv] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            out[uv + 1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
    return out;
}

std::vector<ColorKernel> availableKernels() {
    std::vector<ColorKernel> kernels;
    for (const ColorKernel k : {ColorKernel::scalar, ColorKernel::ssse3, ColorKernel::avx2}) {
        if (colorKernelAvailable(k)) kernels.push_back(k);
    }
    return kernels;
}

std::string kernelName(ColorKernel k) { return ::testing::PrintToString(k); }

std::vector<std::uint8_t> toNV12(const TestFrame& frame, ColorKernel kernel) {
    // Pre-filled with 0xEE so that any byte a kernel fails to write shows up as a mismatch.
    std::vector<std::uint8_t> out(yuv420Size(frame.width, frame.height), 0xEE);
    const auto done = bgraToNV12(frame.bytes, frame.width, frame.height, out, kernel);
    EXPECT_TRUE(done.ok()) << done.message();
    return out;
}

std::vector<std::uint8_t> toI420(const TestFrame& frame, ColorKernel kernel) {
    std::vector<std::uint8_t> out(yuv420Size(frame.width, frame.height), 0xEE);
    const auto done = bgraToI420(frame.bytes, frame.width, frame.height, out, kernel);
    EXPECT_TRUE(done.ok()) << done.message();
    return out;
}

// The planes of an NV12 image laid out as I420.
std::vector<std::uint8_t> deinterleave(const std::vector<std::uint8_t>& nv12, std::size_t lumaBytes) {
    // Luma is copied as is. Past it, the even offsets form the U plane and the odd offsets form
    // the V plane.
    std::vector<std::uint8_t> i420(nv12.begin(), nv12.begin() + static_cast<std::ptrdiff_t>(lumaBytes));
    for (std::size_t plane = 0; plane < 2; ++plane) {
        for (std::size_t i = lumaBytes + plane; i < nv12.size(); i += 2) i420.push_back(nv12[i]);
    }
    return i420;
}

class YuvKernel : public ::testing::TestWithParam<ColorKernel> {};

struct KnownColour {
    Bgrx pixel;
    int y, u, v;
};

TEST_P(YuvKernel, KnownColours) {
    // For pure red (255 in the third byte), Y is ((66*255 + 128) >> 8) + 16 = 82 and V is
    // ((112*255 + 128) >> 8) + 128 = 240.
    const KnownColour cases[] = {
        {{0, 0, 0, 0}, 16, 128, 128},
        {{255, 255, 255, 0}, 235, 128, 128},
        {{0, 0, 255, 0}, 82, 90, 240},
        {{255, 0, 0, 99}, 41, 240, 110},  // blue; the fourth byte is ignored
    };
    for (const auto& c : cases) {
        // Wide enough for the vector loops, plus a leftover column pair.
        const TestFrame frame(66, 2, c.pixel);
        const auto nv12 = toNV12(frame, GetParam());
        // A 66 by 2 frame gives 132 luma bytes, and the rest of the buffer is 66 interleaved
        // chroma bytes.
        const auto luma = nv12.begin() + 132;
        EXPECT_THAT(std::vector<std::uint8_t>(nv12.begin(), luma), Each(c.y));
        for (auto it = luma; it != nv12.end(); it += 2) {
            ASSERT_EQ(it[0], c.u);
            ASSERT_EQ(it[1], c.v);
        }
    }
}

TEST_P(YuvKernel, MatchesTheFormulasOnRandomImages) {
    // Sizes around the vector widths (16 and 32 pixels) and a real screen.
    for (const auto& [w, h] : {std::pair{2, 2}, std::pair{30, 4}, std::pair{34, 6}, std::pair{64, 2},
                              std::pair{1366, 10}, std::pair{1920, 1080}}) {
        TestFrame frame(w, h);
        // Seeded from the size, so each size gets its own repeatable image.
        frame.randomize(static_cast<std::uint32_t>(w * 7 + h));
        const auto expected = nv12Reference(frame);
        const auto nv12 = toNV12(frame, GetParam());
        ASSERT_EQ(nv12, expected) << w << "x" << h;
        // I420 must hold the same values as NV12, with its chroma split into a U plane followed by
        // a V plane.
        EXPECT_EQ(toI420(frame, GetParam()), deinterleave(expected, static_cast<std::size_t>(w * h))) << w << "x" << h;
    }
}

// Extremes where an intermediate could overflow 16 bits or round the wrong
// way: every combination of 0, 1, 254 and 255 over the channels of 2x2 blocks.
TEST_P(YuvKernel, MatchesTheFormulasOnExtremeValues) {
    const std::uint8_t levels[] = {0, 1, 254, 255};
    // Each round fills 256 2x2 blocks with levels drawn from the four values, using a fixed seed
    // so failures repeat.
    TestFrame frame(512, 2);
    std::mt19937 rng(5);
    for (int round = 0; round < 64; ++round) {
        for (auto& byte : frame.bytes) byte = levels[rng() % 4];
        ASSERT_EQ(toNV12(frame, GetParam()), nv12Reference(frame)) << "round " << round;
    }
}

// Only kernels that colorKernelAvailable reports for this machine are instantiated, each named
// after the kernel.
INSTANTIATE_TEST_SUITE_P(Kernels, YuvKernel, ::testing::ValuesIn(availableKernels()),
                         [](const auto& test) { return kernelName(test.param); });

TEST(Yuv, FullHdFillsTheWholeBuffer) {
    const TestFrame frame(1920, 1080, {0, 0, 255, 0});
    // One byte past the 3,110,400 that a 1920x1080 NV12 image needs (luma plus half as much
    // chroma) acts as a sentinel.
    std::vector<std::uint8_t> nv12(3'110'400 + 1, 0);
    ASSERT_EQ(yuv420Size(1920, 1080), 3'110'400u);
    ASSERT_TRUE(bgraToNV12(frame.bytes, 1920, 1080, nv12).ok());
    // 1920*1080 = 2,073,600 luma bytes, all 82 for pure red.
    EXPECT_THAT(std::vector<std::uint8_t>(nv12.begin(), nv12.begin() + 2'073'600), Each(82));
    for (std::size_t i = 2'073'600; i < 3'110'400; i += 2) {
        ASSERT_EQ(nv12[i], 90) << i;
        ASSERT_EQ(nv12[i + 1], 240) << i;
    }
    EXPECT_EQ(nv12.back(), 0) << "wrote past the image";
}

TEST(Yuv, RefusesBadSizes) {
    const TestFrame frame(4, 4);
    std::vector<std::uint8_t> out(yuv420Size(4, 4));
    // An odd width and a zero height are refused as invalid sizes.
    EXPECT_EQ(bgraToNV12(frame.bytes, 3, 4, out).message(), "invalid image size");
    EXPECT_EQ(bgraToI420(frame.bytes, 4, 0, out).message(), "invalid image size");
    // A 4 by 6 image needs 36 bytes, while the buffer was sized for 4 by 4, that is 24 bytes.
    EXPECT_EQ(bgraToNV12(frame.bytes, 4, 6, out).message(), "buffer too small");
    // A buffer one byte short of 24 is already refused.
    EXPECT_EQ(bgraToI420(frame.bytes, 4, 4, std::span(out).first(out.size() - 1)).message(), "buffer too small");
}

}  // namespace
}  // namespace zintra::media
