/*
 * Encodes one rectangle of a BGRX frame as JPEG. encode checks the rectangle's size and bounds,
 * then points a BgrxPixels view at its first pixel inside the frame, using the frame's row pitch.
 * The held JpegCompressor fills its output buffer, and the tile's bytes are copied out of it.
 * encodeRect does the same with a fresh encoder on each call.
 */
#include "media/tile_encoder.hpp"

#include "media/jpeg_compressor.hpp"

#include <algorithm>
#include <string>

namespace zintra::media {
namespace {

constexpr std::int64_t kBytesPerPixel = 4;

// Whether every pixel of the width x height rectangle at r's corner lies in
// the frame. Phrased with divisions so that no product can overflow.
bool insideFrame(std::size_t frameBytes, std::int64_t stride, const Rect& r, std::int64_t width,
                 std::int64_t height) {
    // Empty rectangles pass here and are left to the compressor.
    if (width == 0 || height == 0) return true;
    // r.x <= stride - width keeps the row within the stride. A width above the stride makes the
    // right side negative, so the check fails.
    if (r.x < 0 || r.y < 0 || stride <= 0 || r.x > stride - width) return false;
    const auto pixels = static_cast<std::uint64_t>(frameBytes / kBytesPerPixel);
    const auto rowEnd = static_cast<std::uint64_t>(r.x + width);
    if (pixels < rowEnd) return false;
    const auto lastRow = static_cast<std::uint64_t>(r.y) + static_cast<std::uint64_t>(height - 1);
    // Equivalent to (r.y + height - 1) * stride + r.x + width <= pixels, without forming the
    // product. Example: stride 100 and 5000 pixels, with r at (90, 45) and size 10 x 5, give
    // rowEnd 100 and lastRow 49. (5000 - 100) / 100 = 49, so r is inside; a height of 6 fails.
    return lastRow <= (pixels - rowEnd) / static_cast<std::uint64_t>(stride);
}

}  // namespace

TileEncoder::TileEncoder() : compressor_(std::make_unique<detail::JpegCompressor>()) {}
TileEncoder::~TileEncoder() = default;
TileEncoder::TileEncoder(TileEncoder&&) noexcept = default;
TileEncoder& TileEncoder::operator=(TileEncoder&&) noexcept = default;

Result<std::vector<std::uint8_t>> TileEncoder::encode(std::span<const std::uint8_t> frame,
                                                      std::int64_t stride, const Rect& r,
                                                      int quality) {
    // Negative sides count as 0 and so take the empty path.
    const std::int64_t width = std::max<std::int64_t>(r.w, 0);
    const std::int64_t height = std::max<std::int64_t>(r.h, 0);
    if (width >= kMaxTileSide || height >= kMaxTileSide) return Error{"image too large"};
    if (!insideFrame(frame.size(), stride, r, width, height)) return Error{"rect outside frame"};

    const bool empty = width == 0 || height == 0;
    // An empty rectangle is passed on with the frame's start as its pointer, so compressBgrx
    // decides about it.
    const detail::BgrxPixels pixels{
        empty ? frame.data() : frame.data() + (r.y * stride + r.x) * kBytesPerPixel,
        static_cast<std::size_t>(stride * kBytesPerPixel), static_cast<unsigned>(width),
        static_cast<unsigned>(height)};
    // A moved-from encoder holds a null compressor; this gives it a new one.
    if (!compressor_) compressor_ = std::make_unique<detail::JpegCompressor>();  // moved from
    detail::JpegCompressor& compressor = *compressor_;
    if (!detail::compressBgrx(compressor, pixels, quality)) {
        return Error{std::string("jpeg encoder: ") + compressor.message};
    }
    const auto begin = compressor.output.begin();
    // Only the first outputSize bytes of the reused buffer belong to this tile.
    return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(compressor.outputSize));
}

Result<std::vector<std::uint8_t>> encodeRect(std::span<const std::uint8_t> frame,
                                             std::int64_t stride, const Rect& r, int quality) {
    TileEncoder encoder;
    return encoder.encode(frame, stride, r, quality);
}

}  // namespace zintra::media
