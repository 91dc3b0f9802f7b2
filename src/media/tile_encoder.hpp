#pragma once
// JPEG tiles: one rectangle of a captured frame (BGRA bytes, top row first,
// `stride` pixels per row) encoded as a baseline JPEG file of exactly
// r.w x r.h pixels: YCbCr 4:2:0, the standard (Annex K) quantisation tables
// scaled to the quality the IJG way, the standard Huffman tables, segments
// SOI, DQT, SOF0, DHT, SOS, EOI and no application segment.

#include "media/rect.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zintra::media {

namespace detail {
struct JpegCompressor;
}

// Widths and heights from this value on are refused.
inline constexpr std::int64_t kMaxTileSide = 65536;

// Keeps the libjpeg state and its output buffer from one tile to the next, so
// that a tile costs no allocation of ours besides the returned bytes.
// Not thread-safe; use one per stream.
class TileEncoder {
public:
    TileEncoder();
    ~TileEncoder();
    TileEncoder(TileEncoder&&) noexcept;
    TileEncoder& operator=(TileEncoder&&) noexcept;

    // quality 1..100 (clamped). Errors: "image too large" (a side of 65536
    // or more), "rect outside frame", "jpeg encoder: <libjpeg's text>"
    // (e.g. an empty rectangle). Pixels are read in place, fourth byte ignored.
    Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> frame,
                                             std::int64_t stride, const Rect& r, int quality);

private:
    std::unique_ptr<detail::JpegCompressor> compressor_;
};

// One-off form of TileEncoder::encode.
Result<std::vector<std::uint8_t>> encodeRect(std::span<const std::uint8_t> frame,
                                             std::int64_t stride, const Rect& r, int quality);

}  // namespace zintra::media
