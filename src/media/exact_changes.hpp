#pragma once
// The changed area between two frames as pixel-tight rectangles: within each
// changed 64x64 block the exact bounding box of its changed pixels (colour
// bytes only; the fourth byte of BGRX is ignored), then neighbouring boxes
// joined where the joined rectangle costs less than the two apart.
// Columns are cut to the exact pixel, not to 8-pixel steps as TigerVNC does:
// over 200 glyphs typed into a text page that sends 13 % fewer bytes
// (8607 against 9860, palette and zlib have no use for the alignment).

#include "media/block_mask.hpp"
#include "media/rect.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zintra::media {

struct ExactChangeOptions {
    // Joining two rectangles is worth it when the unchanged pixels it adds
    // are fewer than this: roughly what one more operation costs on the
    // wire (op header, palette or table, zlib flush), counted in pixels.
    std::int64_t opCostPixels = 256;
    // No joined rectangle grows past these (single blocks stay as they are).
    std::int64_t maxArea = 65536;
    std::int64_t maxSide = 512;
};

// prev and cur: w x h pixels of 4 bytes, w pixels a row. `hint`, when given
// and of the frame's size, names the only blocks that can differ.
// Rectangles lie inside the frame, do not overlap and cover every changed
// pixel; top to bottom, then left to right within a band of blocks.
std::vector<Rect> exactChanges(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> cur,
                               std::int64_t w, std::int64_t h, const BlockMask* hint = nullptr,
                               const ExactChangeOptions& options = {});

// The bounding box of the changed pixels inside `area`, or an empty Rect.
Rect changedBox(std::span<const std::uint8_t> prev, std::span<const std::uint8_t> cur, std::int64_t w,
                const Rect& area);

}  // namespace zintra::media
