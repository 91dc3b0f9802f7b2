#pragma once
// The raw operation's pixel bytes: R, G, B rows of a rectangle, optionally
// Paeth-filtered as PNG does over 3-byte pixels (neighbours outside the
// rectangle count as 0).

#include "media/rect.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zintra::media {

// The rect's pixels of a BGRX frame (`stride` pixels a row) as R, G, B rows,
// written over `out` (resized to r.w * r.h * 3).
void extractRgb(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                std::vector<std::uint8_t>& out);

// out[i] = rgb[i] - paeth(left, up, upLeft), mod 256; out is resized.
void paethFilter(std::span<const std::uint8_t> rgb, std::int64_t w, std::int64_t h,
                 std::vector<std::uint8_t>& out);

// Undoes paethFilter in place.
void paethUnfilter(std::span<std::uint8_t> bytes, std::int64_t w, std::int64_t h);

// PNG's choice between two filterings: the one whose bytes, read as signed,
// have the smaller sum of magnitudes is likely to deflate smaller.
std::uint64_t signedMagnitudeSum(std::span<const std::uint8_t> bytes);

}  // namespace zintra::media
