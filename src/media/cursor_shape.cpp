/*
 * Turns a cursor image into a cursorShape message with its RGBA deflated in one piece, and parses
 * such a message back, inflating to exactly w*h*4 bytes.
 */
#include "media/cursor_shape.hpp"

#include "media/zlib_stream.hpp"

namespace zintra::media {

Result<std::vector<std::uint8_t>> cursorShapeMessage(const CursorImage& image) {
    // A zero width or height sends the unknown-shape form, before any size check.
    if (image.w == 0 || image.h == 0) return writeCursorShape(0, 0, 0, 0, {});
    if (image.rgba.size() != std::size_t{image.w} * image.h * 4) return makeError("bad cursor size");
    if (image.hotX >= image.w || image.hotY >= image.h) return makeError("hot spot outside cursor");
    return writeCursorShape(image.w, image.h, image.hotX, image.hotY, deflateWhole(image.rgba));
}

Result<CursorImage> decodeCursorShape(std::span<const std::uint8_t> message) {
    auto layout = parseCursorShape(message);
    if (!layout.ok()) return layout.error();
    CursorImage image{layout->w, layout->h, layout->hotX, layout->hotY, {}};
    // A zero width yields the unknown shape with empty rgba, and nothing is inflated.
    if (image.w == 0) return image;
    auto pixels = inflateWhole(layout->zlibRgba, std::size_t{image.w} * image.h * 4);
    if (!pixels.ok()) return pixels.error();
    image.rgba = std::move(*pixels);
    return image;
}

}  // namespace zintra::media
