#pragma once
// The pointer's look as a cursorShape message (type 21): the RGBA pixels
// deflated whole, or the "unknown shape" form; and back.

#include "media/update_ops.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zintra::media {

struct CursorImage {
    std::uint16_t w = 0, h = 0, hotX = 0, hotY = 0;
    std::vector<std::uint8_t> rgba;  // w*h*4 bytes, not premultiplied; empty when w == 0
};

// rgba: w*h*4 bytes. An image with w or h 0 is the unknown shape.
// Errors: "bad cursor size" (rgba of another size), "hot spot outside cursor".
Result<std::vector<std::uint8_t>> cursorShapeMessage(const CursorImage& image);

// Errors: the layout's, "zlib: ...", "stream too short", "stream too long".
Result<CursorImage> decodeCursorShape(std::span<const std::uint8_t> message);

}  // namespace zintra::media
