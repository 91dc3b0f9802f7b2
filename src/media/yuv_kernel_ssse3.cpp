// SSSE3 kernel: 16 pixels of two rows per step, exact to the scalar formulas.
//
// Luma: pmaddubsw needs one operand signed, and 129 does not fit a signed
// byte, so the pixels are made signed instead (p - 128, by flipping the top
// bit) and the weights stay unsigned. Each pair product then fits 16 bits
// and the constant 128 * (66 + 129 + 25) comes back in the offset:
//   66 R + 129 G + 25 B + 128 + 16 * 256 = S + 32384, with S the signed sum,
// a value in 4224..60324, so a logical shift by 8 gives Y exactly.
// Chroma: the 2x2 channel sums are made with pmaddubsw by ones after a
// shuffle that puts the same channel of neighbouring pixels side by side;
// the averages (0..255) are then weighted by the signed chroma weights, whose
// pair sums stay within 16 bits, and
//   ((N + 128) >> 8) + 128 = (N + 128 + 32768) >>> 8 (logical, wrapping add).

#include "media/yuv_kernels.hpp"

#if ZINTRA_MEDIA_X86_SIMD

#include <immintrin.h>

namespace zintra::media::detail {
namespace {

struct Ssse3Constants {
    __m128i signFlip;
    __m128i lumaWeights;    // B 25, G 129, R 66, X 0 (unsigned)
    __m128i lumaOffset;     // 32384
    __m128i pairChannels;   // B0 B1 G0 G1 R0 R1 X0 X1 per pixel pair
    __m128i ones;
    __m128i uWeights;       // B 112, G -74, R -38, X 0 (signed)
    __m128i vWeights;       // B -18, G -94, R 112, X 0 (signed)
    __m128i chromaOffset;   // 128 + 32768
    __m128i uThenV;         // U0..U3 V0..V3 U4..U7 V4..V7 -> U0..U7 V0..V7
};

[[gnu::target("ssse3")]] Ssse3Constants makeConstants() {
    return Ssse3Constants{
        _mm_set1_epi8(static_cast<char>(0x80)),
        _mm_set1_epi32(0x00428119),
        _mm_set1_epi16(32384),
        _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15),
        _mm_set1_epi8(1),
        _mm_set1_epi32(0x00DAB670),
        _mm_set1_epi32(0x0070A2EE),
        _mm_set1_epi16(static_cast<short>(0x8080)),
        _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15),
    };
}

[[gnu::target("ssse3")]] inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Y of 8 pixels (a: pixels 0-3, b: 4-7) as 16-bit lanes.
[[gnu::target("ssse3")]] inline __m128i luma8(__m128i a, __m128i b, const Ssse3Constants& c) {
    const __m128i wa = _mm_maddubs_epi16(c.lumaWeights, _mm_xor_si128(a, c.signFlip));
    const __m128i wb = _mm_maddubs_epi16(c.lumaWeights, _mm_xor_si128(b, c.signFlip));
    return _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(wa, wb), c.lumaOffset), 8);
}

// Y of 16 pixels.
[[gnu::target("ssse3")]] inline __m128i luma16(const __m128i* p, const Ssse3Constants& c) {
    return _mm_packus_epi16(luma8(p[0], p[1], c), luma8(p[2], p[3], c));
}

// Channel averages B G R X of the two 2x2 blocks under 4 pixels of each row.
[[gnu::target("ssse3")]] inline __m128i blockAverages(__m128i top, __m128i bottom,
                                                        const Ssse3Constants& c) {
    const __m128i sums =
        _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(top, c.pairChannels), c.ones),
                      _mm_maddubs_epi16(_mm_shuffle_epi8(bottom, c.pairChannels), c.ones));
    return _mm_srli_epi16(sums, 2);
}

// U0..U3 V0..V3 (16-bit) of 4 blocks given as averages in bytes.
[[gnu::target("ssse3")]] inline __m128i chroma4(__m128i averages, const Ssse3Constants& c) {
    const __m128i u = _mm_maddubs_epi16(averages, c.uWeights);
    const __m128i v = _mm_maddubs_epi16(averages, c.vWeights);
    return _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(u, v), c.chromaOffset), 8);
}

// U0..U3 V0..V3 U4..U7 V4..V7 of the 8 blocks under 16 pixels of two rows.
[[gnu::target("ssse3")]] inline __m128i chroma8(const __m128i* top, const __m128i* bottom,
                                                  const Ssse3Constants& c) {
    const __m128i first = _mm_packus_epi16(blockAverages(top[0], bottom[0], c),
                                           blockAverages(top[1], bottom[1], c));
    const __m128i second = _mm_packus_epi16(blockAverages(top[2], bottom[2], c),
                                            blockAverages(top[3], bottom[3], c));
    return _mm_packus_epi16(chroma4(first, c), chroma4(second, c));
}

template <bool Interleaved>
[[gnu::target("ssse3")]] void convertRows(const BgraImage& image, const YuvTarget& target) {
    const Ssse3Constants c = makeConstants();
    const auto width = static_cast<std::size_t>(image.width);
    const int simdEnd = image.width / 16 * 16;
    for (int y = 0; y < image.height; y += 2) {
        const std::uint8_t* top = image.pixels + static_cast<std::size_t>(y) * width * 4;
        const std::uint8_t* bottom = top + width * 4;
        std::uint8_t* yTop = target.y + static_cast<std::size_t>(y) * width;
        std::uint8_t* yBottom = yTop + width;
        const std::size_t chromaRow = static_cast<std::size_t>(y / 2) * target.chromaRowBytes;
        std::uint8_t* uRow = target.u + chromaRow;
        std::uint8_t* vRow = target.v + chromaRow;
        for (int x = 0; x < simdEnd; x += 16) {
            const std::size_t at = static_cast<std::size_t>(x) * 4;
            const __m128i t[4] = {load(top + at), load(top + at + 16), load(top + at + 32),
                                  load(top + at + 48)};
            const __m128i b[4] = {load(bottom + at), load(bottom + at + 16),
                                  load(bottom + at + 32), load(bottom + at + 48)};
            _mm_storeu_si128(reinterpret_cast<__m128i*>(yTop + x), luma16(t, c));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(yBottom + x), luma16(b, c));
            const __m128i uv = chroma8(t, b, c);
            if constexpr (Interleaved) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(uRow + x), _mm_shuffle_epi8(uv, c.pairChannels));
            } else {
                const __m128i planar = _mm_shuffle_epi8(uv, c.uThenV);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(uRow + x / 2), planar);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(vRow + x / 2), _mm_srli_si128(planar, 8));
            }
        }
        convertColumnsScalar(image, target, y, simdEnd, image.width);
    }
}

}  // namespace

void convertSsse3(const BgraImage& image, const YuvTarget& target) {
    if (target.interleaved) {
        convertRows<true>(image, target);
    } else {
        convertRows<false>(image, target);
    }
}

}  // namespace zintra::media::detail

#endif
