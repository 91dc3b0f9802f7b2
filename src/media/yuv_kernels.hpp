#pragma once
// The conversion kernels behind bgraToNV12 and bgraToI420, one per instruction
// set, and the per-pixel formulas they all reproduce exactly.
// Internal to zintra_media.

#include <cstddef>
#include <cstdint>

// x86 kernels need GCC-style target attributes and run-time CPU checks
// (GCC, Clang, MinGW); anything else gets the scalar kernel only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZINTRA_MEDIA_NO_SIMD)
#define ZINTRA_MEDIA_X86_SIMD 1
#else
#define ZINTRA_MEDIA_X86_SIMD 0
#endif

namespace zintra::media::detail {

constexpr std::uint8_t lumaOf(int r, int g, int b) {
    return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
// r, g, b: the channel averages of a 2x2 block. >> on a negative value is an
// arithmetic shift (C++20).
constexpr std::uint8_t chromaUOf(int r, int g, int b) {
    return static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
constexpr std::uint8_t chromaVOf(int r, int g, int b) {
    return static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// Where the chroma of the block at column pair k of chroma row j goes:
// u[j * chromaRowBytes + k * chromaStep], same for v. NV12 is u = plane,
// v = plane + 1, step 2; I420 is two planes, step 1.
struct YuvTarget {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    std::size_t chromaRowBytes;
    bool interleaved;
};

struct BgraImage {
    const std::uint8_t* pixels;
    int width;   // even
    int height;  // even
};

// Converts columns [xBegin, xEnd) (both even) of the row pair starting at
// row y; the SIMD kernels use it for the columns left over.
void convertColumnsScalar(const BgraImage& image, const YuvTarget& target, int y, int xBegin,
                          int xEnd);

void convertScalar(const BgraImage& image, const YuvTarget& target);
#if ZINTRA_MEDIA_X86_SIMD
void convertSsse3(const BgraImage& image, const YuvTarget& target);
void convertAvx2(const BgraImage& image, const YuvTarget& target);
#endif

}  // namespace zintra::media::detail
