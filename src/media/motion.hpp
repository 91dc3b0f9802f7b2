#pragma once
// Scrolls and moved windows found by comparing pixels: areas of the current
// frame that equal the previous frame shifted by some offset, so that a
// `copy` operation draws them. Every Move returned is exact: each pixel of
// dst equals (colour bytes; the fourth byte ignored) the previous frame's
// pixel at the same place in the source.

#include "media/rect.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zintra::media {

// dst of the current frame equals the w x h area at (srcX, srcY) of the previous one.
struct Move {
    Rect dst;
    std::int64_t srcX = 0;
    std::int64_t srcY = 0;
    friend bool operator==(const Move&, const Move&) = default;
};

// Content moved by (dx, dy): cur(x, y) == prev(x - dx, y - dy).
struct Offset {
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    friend bool operator==(const Offset&, const Offset&) = default;
};

// Smallest area searched for a scroll, and the share of its rows that must
// move together (and at least kMinScrollRows of them).
inline constexpr std::int64_t kMinScrollSide = 128;
inline constexpr double kMinScrollShare = 0.3;
inline constexpr std::int64_t kMinScrollRows = 8;

// The vertical scroll inside `area` (clipped to the frame): the shift dy
// that the most rows of `area` share, found by hashing the rows' bytes
// within area's columns, and the longest band of rows that equal the
// previous frame's rows dy higher. prev and cur: w x h BGRX, w pixels a row.
std::optional<Move> findVerticalScroll(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> cur,
                                       std::int64_t w, std::int64_t h, const Rect& area);

// For each candidate offset (the pointer's movement during a drag, a scroll
// distance), the largest rectangle inside `area` whose pixels equal the
// previous frame's shifted by that offset, if at least minSide x minSide.
// Pass the changed region as `area`: outside it any flat background matches
// every offset. Largest first.
std::vector<Move> findMoves(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> cur, std::int64_t w,
                            std::int64_t h, const Rect& area, std::span<const Offset> candidates,
                            std::int64_t minSide = 64);

// Whether the move is exact between the two frames (for tests and checks).
bool moveIsExact(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> cur, std::int64_t w,
                 std::int64_t h, const Move& move);

}  // namespace zintra::media
