#pragma once
// BGRA to 4:2:0 YUV with BT.601 limited-range coefficients in 8-bit fixed
// point, per 2x2 block:
//   Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16 for each pixel,
//   R', G', B' = the block's channel sums / 4 (truncated),
//   U = ((-38 R' - 74 G' + 112 B' + 128) >> 8) + 128,
//   V = ((112 R' - 94 G' - 18 B' + 128) >> 8) + 128.
// Source: width * height pixels of 4 bytes (blue, green, red, unused), top row
// first, no padding. Width and height must be even and positive.
// Every kernel gives the same bytes; they differ only in speed.

#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zintra::media {

enum class ColorKernel { scalar, ssse3, avx2 };

bool colorKernelAvailable(ColorKernel kernel);
// The fastest kernel this processor runs.
ColorKernel fastestColorKernel();

// Bytes of a 4:2:0 image (NV12 or I420) of that size.
constexpr std::size_t yuv420Size(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

// NV12: the luma plane, then one row of interleaved U, V pairs per two pixel
// rows. Errors: "invalid image size", "buffer too small", "kernel not available".
Result<void> bgraToNV12(std::span<const std::uint8_t> bgra, int width, int height,
                        std::span<std::uint8_t> nv12, ColorKernel kernel = fastestColorKernel());

// I420: the luma plane, then the U plane, then the V plane (each chroma plane
// width/2 x height/2). Same errors as bgraToNV12.
Result<void> bgraToI420(std::span<const std::uint8_t> bgra, int width, int height,
                        std::span<std::uint8_t> i420, ColorKernel kernel = fastestColorKernel());

}  // namespace zintra::media
