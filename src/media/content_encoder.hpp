#pragma once
// Chooses and writes the cheapest operations that draw one rectangle of a
// frame for the second picture stream:
//   one colour                                  -> fill
//   up to 96 colours, or up to 256 when flat    -> palette (exact), zlib stream 0
//   more colours, lossless asked                -> raw (exact), zlib stream 1,
//                                                  Paeth-filtered when that looks smaller;
//                                                  JPEG q95 4:4:4 instead when raw would
//                                                  cost more than 4x that JPEG
//   more colours, lossy allowed                 -> JPEG at the asked quality, abbreviated,
//                                                  its tables sent once per quality
// Rectangles above 65,536 pixels are cut into bands (at most 2048 wide) and
// each band is classified on its own. In a band of many colours a solid area
// of 2048 pixels or more (16x16 search, see solid_area.hpp) is cut out as a
// fill first, up to kMaxSolidCuts deep.

#include "media/colour_palette.hpp"
#include "media/rect.hpp"
#include "media/update_ops.hpp"
#include "media/zlib_stream.hpp"
#include "util/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zintra::media {

namespace detail {
struct JpegCompressor;
}

struct Quality {
    // Only exact operations, except where raw would cost far more than a
    // near-lossless JPEG (see kLosslessJpegFactor).
    bool lossless = false;
    int jpegQuality = 80;  // 1..100, lossy rects
    bool chroma444 = false;
};

struct EncodeResult {
    // Every pixel of the rect is drawn exactly.
    bool exact = true;
    // Bytes appended to the writer (op headers included).
    std::size_t bytes = 0;
    // Quality of the lossiest JPEG sent (0 when none).
    int jpegQuality = 0;
};

// Lossless rects whose raw form would be more than this many times the
// q95 4:4:4 JPEG are sent as that JPEG (photographs at rest).
inline constexpr std::size_t kLosslessJpegFactor = 4;
inline constexpr int kNearLosslessQuality = 95;
// Palette limits: few colours always, up to 256 when at least half the
// pixels equal their left neighbour.
inline constexpr std::size_t kPaletteColours = 96;
inline constexpr std::size_t kFlatPaletteColours = 256;
// Largest rect classified as one piece (as TigerVNC's sub-rects).
inline constexpr std::int64_t kMaxPieceArea = 65536;
inline constexpr std::int64_t kMaxPieceWidth = 2048;
inline constexpr std::int64_t kMinSolidArea = 2048;
inline constexpr int kMaxSolidCuts = 3;

class ContentEncoder {
public:
    ContentEncoder();
    ~ContentEncoder();
    ContentEncoder(ContentEncoder&&) noexcept;
    ContentEncoder& operator=(ContentEncoder&&) noexcept;

    // At every hello: the viewer holds no tables, both zlib streams restart.
    void reset();

    // Appends the ops that draw r of `frame` (BGRX, `stride` pixels a row)
    // to `out`. Errors: "rect outside frame", the writer's errors,
    // "jpeg encoder: ...". After an error the zlib streams may be ahead of
    // what the viewer got: reset() (and send a hello) before going on.
    Result<EncodeResult> encode(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                                const Quality& q, UpdateWriter& out);

    // The table id under which the viewer holds the tables of `quality`, or -1.
    int tableFor(int quality) const;

private:
    // depth: how many solid areas were cut out on the way to r.
    Result<EncodeResult> encodePiece(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                                     const Quality& q, UpdateWriter& out, int depth = 0);
    // Fills the solid area s of r and encodes the up to four parts around it.
    Result<EncodeResult> encodeAround(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                                      const Rect& s, const Quality& q, UpdateWriter& out, int depth);
    Result<void> palette(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                         UpdateWriter& out);
    // The filtered or plain RGB bytes in rawBytes_, the filter chosen.
    RawFilter prepareRaw(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r);
    // JPEG of r into jpeg_ (abbreviated), tables op first if the viewer lacks them.
    Result<void> compressJpeg(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                              int quality, bool chroma444);
    Result<void> sendJpeg(const Rect& r, int quality, UpdateWriter& out);

    ZlibDeflater paletteStream_;
    ZlibDeflater rawStream_;
    ZlibDeflater estimator_;  // throwaway stream to size raw without committing it
    std::unique_ptr<detail::JpegCompressor> jpeg_;
    std::unique_ptr<detail::JpegCompressor> tablesJpeg_;  // so that tables never clobber an image
    ColourPalette palette_;
    // quality -> table id + 1 (0: not held by the viewer)
    std::array<std::uint8_t, 101> tables_{};
    int nextTable_ = 0;
    std::vector<std::uint8_t> rgb_, filtered_, indices_, zchunk_;
};

}  // namespace zintra::media
