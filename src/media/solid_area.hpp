#pragma once
// Solid areas inside a rectangle of many colours (a photo beside a flat
// panel): sent as a fill, they leave the costly encoders only the rest.
// Found as TigerVNC does: 16x16 blocks of one colour joined into a
// rectangle, then grown pixel by pixel.

#include "media/rect.hpp"

#include <cstdint>
#include <span>

namespace zintra::media {

inline constexpr std::int64_t kSolidSearchBlock = 16;

// The largest such rectangle inside r of a BGRX frame (`stride` pixels a
// row), colour bytes compared; empty when none reaches minArea.
Rect findSolidArea(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r, std::int64_t minArea);

}  // namespace zintra::media
