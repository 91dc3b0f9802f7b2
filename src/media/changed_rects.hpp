#pragma once
// Change detection between two captured frames (BGRA bytes, top row first,
// w * h * 4 bytes): the 64x64 blocks in which any byte differs, grouped into
// rectangles by bands().

#include "media/block_mask.hpp"
#include "media/rect.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zintra::media {

// With `full` set, or when the buffers differ in length (or are too short for
// w x h), every block counts as changed: one full-width rectangle per block
// row. Allocates nothing but the returned list; reads each buffer at most once.
std::vector<Rect> changedRects(std::span<const std::uint8_t> prev,
                               std::span<const std::uint8_t> current, std::int64_t w,
                               std::int64_t h, bool full);

// The same comparison restricted to the blocks of `within`: a block outside
// it counts as unchanged without being read. Whenever every block in which
// the frames differ lies within the mask, the result is exactly that of
// changedRects(prev, current, w, h, false). A mask made for another frame
// size is not trusted: then every block is compared.
std::vector<Rect> changedRects(std::span<const std::uint8_t> prev,
                               std::span<const std::uint8_t> current, std::int64_t w,
                               std::int64_t h, const BlockMask& within);

}  // namespace zintra::media
