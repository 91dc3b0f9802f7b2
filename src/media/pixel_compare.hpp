#pragma once
// Colour comparisons of BGRX pixels that ignore the fourth byte, as the
// second picture stream does everywhere.
// Internal to zintra_media.

#include <cstdint>
#include <cstring>

namespace zintra::media::detail {

inline constexpr std::uint64_t kColourMask64 = 0x00FFFFFF00FFFFFFull;
inline constexpr std::uint32_t kColourMask32 = 0x00FFFFFFu;

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline bool pixelDiffers(const std::uint8_t* a, const std::uint8_t* b) {
    return ((load32(a) ^ load32(b)) & kColourMask32) != 0;
}

// Whether any of n pixels differ in colour.
inline bool spanDiffers(const std::uint8_t* a, const std::uint8_t* b, std::int64_t n) {
    std::uint64_t diff = 0;
    std::int64_t i = 0;
    for (; i + 2 <= n; i += 2) diff |= load64(a + i * 4) ^ load64(b + i * 4);
    if ((diff & kColourMask64) != 0) return true;
    return i < n && pixelDiffers(a + i * 4, b + i * 4);
}

inline std::uint64_t mixLane(std::uint64_t h, std::uint64_t v) {
    h ^= v & kColourMask64;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}

// A 64-bit hash of n pixels' colours: four independent lanes of two pixels
// each, so that the multiplications overlap.
inline std::uint64_t hashSpan(const std::uint8_t* p, std::int64_t n) {
    std::uint64_t a = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(n), b = 0xC2B2AE3D27D4EB4Full,
                  c = 0x165667B19E3779F9ull, d = 0x27D4EB2F165667C5ull;
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        a = mixLane(a, load64(p + i * 4));
        b = mixLane(b, load64(p + i * 4 + 8));
        c = mixLane(c, load64(p + i * 4 + 16));
        d = mixLane(d, load64(p + i * 4 + 24));
    }
    for (; i + 2 <= n; i += 2) a = mixLane(a, load64(p + i * 4));
    if (i < n) a = mixLane(a, load32(p + i * 4));
    return mixLane(mixLane(mixLane(a, b), c), d);
}

}  // namespace zintra::media::detail
