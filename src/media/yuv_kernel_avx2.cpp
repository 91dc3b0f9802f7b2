// AVX2 kernel: the arithmetic of the SSSE3 kernel (see yuv_kernel_ssse3.cpp)
// on 32 pixels of two rows per step. The 256-bit pack, add and shuffle
// instructions work within each 128-bit half, so results come out with their
// 4-byte groups interleaved between the halves; one cross-lane permutation
// per store (and one per block-average vector) puts them back in order.

#include "media/yuv_kernels.hpp"

#if ZINTRA_MEDIA_X86_SIMD

#include <immintrin.h>

namespace zintra::media::detail {
namespace {

struct Avx2Constants {
    __m256i signFlip;
    __m256i lumaWeights;
    __m256i lumaOffset;
    __m256i pairChannels;
    __m256i ones;
    __m256i uWeights;
    __m256i vWeights;
    __m256i chromaOffset;
    __m256i halvesInterleaved;  // dwords 0 4 1 5 2 6 3 7
    __m256i pairsOfHalves;      // dwords 0 1 4 5 2 3 6 7
    __m256i uThenV;             // dwords 0 4 2 6 1 5 3 7
};

[[gnu::target("avx2")]] Avx2Constants makeConstants() {
    return Avx2Constants{
        _mm256_set1_epi8(static_cast<char>(0x80)),
        _mm256_set1_epi32(0x00428119),
        _mm256_set1_epi16(32384),
        _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                         0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15),
        _mm256_set1_epi8(1),
        _mm256_set1_epi32(0x00DAB670),
        _mm256_set1_epi32(0x0070A2EE),
        _mm256_set1_epi16(static_cast<short>(0x8080)),
        _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7),
        _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7),
        _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7),
    };
}

[[gnu::target("avx2")]] inline __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] inline void store(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Y of 16 pixels (a: 0-7, b: 8-15) as 16-bit lanes, in the order
// 0-3 8-11 | 4-7 12-15.
[[gnu::target("avx2")]] inline __m256i luma16(__m256i a, __m256i b, const Avx2Constants& c) {
    const __m256i wa = _mm256_maddubs_epi16(c.lumaWeights, _mm256_xor_si256(a, c.signFlip));
    const __m256i wb = _mm256_maddubs_epi16(c.lumaWeights, _mm256_xor_si256(b, c.signFlip));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(wa, wb), c.lumaOffset), 8);
}

// Y of 32 pixels, in order.
[[gnu::target("avx2")]] inline __m256i luma32(const __m256i* p, const Avx2Constants& c) {
    const __m256i packed = _mm256_packus_epi16(luma16(p[0], p[1], c), luma16(p[2], p[3], c));
    return _mm256_permutevar8x32_epi32(packed, c.halvesInterleaved);
}

// Channel averages of the four 2x2 blocks under 8 pixels of each row,
// blocks 0 1 | 2 3, 16-bit.
[[gnu::target("avx2")]] inline __m256i blockAverages(__m256i top, __m256i bottom,
                                                       const Avx2Constants& c) {
    const __m256i sums = _mm256_add_epi16(
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(top, c.pairChannels), c.ones),
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, c.pairChannels), c.ones));
    return _mm256_srli_epi16(sums, 2);
}

// Averages in bytes of the 8 blocks under 16 pixels of each row, in order.
[[gnu::target("avx2")]] inline __m256i averages8(const __m256i* top, const __m256i* bottom,
                                                   const Avx2Constants& c) {
    const __m256i packed = _mm256_packus_epi16(blockAverages(top[0], bottom[0], c),
                                               blockAverages(top[1], bottom[1], c));
    return _mm256_permutevar8x32_epi32(packed, c.pairsOfHalves);
}

// U0..U3 V0..V3 | U4..U7 V4..V7 (16-bit) of 8 blocks given as byte averages.
[[gnu::target("avx2")]] inline __m256i chroma8(__m256i averages, const Avx2Constants& c) {
    const __m256i u = _mm256_maddubs_epi16(averages, c.uWeights);
    const __m256i v = _mm256_maddubs_epi16(averages, c.vWeights);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(u, v), c.chromaOffset), 8);
}

template <bool Interleaved>
[[gnu::target("avx2")]] void convertRows(const BgraImage& image, const YuvTarget& target) {
    const Avx2Constants c = makeConstants();
    const auto width = static_cast<std::size_t>(image.width);
    const int simdEnd = image.width / 32 * 32;
    for (int y = 0; y < image.height; y += 2) {
        const std::uint8_t* top = image.pixels + static_cast<std::size_t>(y) * width * 4;
        const std::uint8_t* bottom = top + width * 4;
        std::uint8_t* yTop = target.y + static_cast<std::size_t>(y) * width;
        std::uint8_t* yBottom = yTop + width;
        const std::size_t chromaRow = static_cast<std::size_t>(y / 2) * target.chromaRowBytes;
        std::uint8_t* uRow = target.u + chromaRow;
        std::uint8_t* vRow = target.v + chromaRow;
        for (int x = 0; x < simdEnd; x += 32) {
            const std::size_t at = static_cast<std::size_t>(x) * 4;
            const __m256i t[4] = {load(top + at), load(top + at + 32), load(top + at + 64),
                                  load(top + at + 96)};
            const __m256i b[4] = {load(bottom + at), load(bottom + at + 32),
                                  load(bottom + at + 64), load(bottom + at + 96)};
            store(yTop + x, luma32(t, c));
            store(yBottom + x, luma32(b, c));
            // U0-3 V0-3 U8-11 V8-11 | U4-7 V4-7 U12-15 V12-15 in bytes.
            const __m256i uv = _mm256_packus_epi16(chroma8(averages8(t, b, c), c),
                                                   chroma8(averages8(t + 2, b + 2, c), c));
            if constexpr (Interleaved) {
                const __m256i pairs = _mm256_shuffle_epi8(uv, c.pairChannels);
                store(uRow + x, _mm256_permutevar8x32_epi32(pairs, c.pairsOfHalves));
            } else {
                const __m256i planar = _mm256_permutevar8x32_epi32(uv, c.uThenV);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(uRow + x / 2), _mm256_castsi256_si128(planar));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(vRow + x / 2), _mm256_extracti128_si256(planar, 1));
            }
        }
        convertColumnsScalar(image, target, y, simdEnd, image.width);
    }
}

}  // namespace

void convertAvx2(const BgraImage& image, const YuvTarget& target) {
    if (target.interleaved) {
        convertRows<true>(image, target);
    } else {
        convertRows<false>(image, target);
    }
}

}  // namespace zintra::media::detail

#endif
