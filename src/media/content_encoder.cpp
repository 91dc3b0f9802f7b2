/*
 * Encodes one changed rectangle of a BGRX frame into updates written through an UpdateWriter.
 * encode() splits the rectangle into bounded pieces. For each piece, encodePiece() tries in turn a
 * single-colour fill, a palette, and cutting out a solid area and recursing on what surrounds it.
 * After that it uses raw or near-lossless JPEG when lossless output is asked for, and otherwise
 * JPEG at the requested quality. Scratch buffers, the palette analysis and the compression streams
 * persist across calls, and JPEG tables are sent once per quality until reset().
 */
#include "media/content_encoder.hpp"

#include "media/jpeg_compressor.hpp"
#include "media/raw_pixels.hpp"
#include "media/solid_area.hpp"

#include <algorithm>
#include <string>

namespace zintra::media {
namespace {

// Below this many pixels a lossless rect goes raw without sizing it first:
// the JPEG it would be compared with is hardly smaller.
constexpr std::int64_t kSizeRawFrom = 4096;

// stride counts pixels, not bytes. needed is the byte just past the rect's last pixel:
// r={0,0,10,2} with stride 10 needs (1*10+10)*4 = 80 bytes.
bool insideFrame(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r) {
    if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || stride <= 0 || r.x + r.w > stride) return false;
    const auto needed = static_cast<std::uint64_t>(((r.y + r.h - 1) * stride + r.x + r.w) * 4);
    return needed <= frame.size();
}

detail::BgrxPixels pixelsOf(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r) {
    return {frame.data() + (r.y * stride + r.x) * 4, static_cast<std::size_t>(stride) * 4,
            static_cast<unsigned>(r.w), static_cast<unsigned>(r.h)};
}

// A jpegQuality of 0 means the piece used no JPEG. Otherwise the lowest quality seen is kept, so
// 80 followed by 60 gives 60. exact stays true only while every piece was exact.
void merge(EncodeResult& total, const EncodeResult& piece) {
    total.exact = total.exact && piece.exact;
    total.bytes += piece.bytes;
    if (piece.jpegQuality != 0) {
        total.jpegQuality = total.jpegQuality == 0 ? piece.jpegQuality : std::min(total.jpegQuality, piece.jpegQuality);
    }
}

}  // namespace

// Tables are written by their own compressor, so writing them in sendJpeg does not overwrite the
// image just compressed into jpeg_.
ContentEncoder::ContentEncoder()
    : estimator_(kDefaultZlibLevel),
      jpeg_(std::make_unique<detail::JpegCompressor>()),
      tablesJpeg_(std::make_unique<detail::JpegCompressor>()) {}
ContentEncoder::~ContentEncoder() = default;
ContentEncoder::ContentEncoder(ContentEncoder&&) noexcept = default;
ContentEncoder& ContentEncoder::operator=(ContentEncoder&&) noexcept = default;

// Forgets every table sent, so the next JPEG of each quality sends its tables again, with ids
// starting over at 0.
void ContentEncoder::reset() {
    paletteStream_.reset();
    rawStream_.reset();
    tables_.fill(0);
    nextTable_ = 0;
}

int ContentEncoder::tableFor(int quality) const {
    if (quality < 1 || quality > 100) return -1;
    // tables_ holds id + 1, so a quality whose tables were never sent yields -1.
    return static_cast<int>(tables_[static_cast<std::size_t>(quality)]) - 1;
}

Result<EncodeResult> ContentEncoder::encode(std::span<const std::uint8_t> frame, std::int64_t stride,
                                            const Rect& r, const Quality& q, UpdateWriter& out) {
    if (!insideFrame(frame, stride, r)) return makeError("rect outside frame");
    EncodeResult total;
    const std::int64_t pieceW = std::min(r.w, kMaxPieceWidth);
    // Pieces are at most kMaxPieceWidth wide and hold at most kMaxPieceArea pixels, unless a
    // single row already exceeds that area; pieces are always at least one row high. Edge pieces
    // are clipped to the rect.
    const std::int64_t pieceH = std::max<std::int64_t>(1, kMaxPieceArea / pieceW);
    for (std::int64_t y = r.y; y < r.y + r.h; y += pieceH) {
        for (std::int64_t x = r.x; x < r.x + r.w; x += pieceW) {
            const Rect piece{x, y, std::min(pieceW, r.x + r.w - x), std::min(pieceH, r.y + r.h - y)};
            auto done = encodePiece(frame, stride, piece, q, out);
            // On failure, the pieces already encoded remain written to out.
            if (!done.ok()) return done;
            merge(total, *done);
        }
    }
    return total;
}

Result<EncodeResult> ContentEncoder::encodePiece(std::span<const std::uint8_t> frame, std::int64_t stride,
                                                 const Rect& r, const Quality& q, UpdateWriter& out, int depth) {
    const std::size_t before = out.bytes();
    EncodeResult result;
    const auto area = static_cast<std::uint64_t>(r.w * r.h);
    if (palette_.analyse(frame, stride, r, kFlatPaletteColours)) {
        const auto colours = palette_.colours();
        // A piece counts as flat when at least half its pixels equal their left neighbour.
        const bool flat = palette_.equalNeighbours() * 2 >= area;
        if (colours.size() == 1) {
            const std::uint32_t c = colours[0];
            // Colours are stored as 0xRRGGBB, so shifts of 16, 8 and 0 give red, green and blue.
            auto done = out.fill(r, static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                 static_cast<std::uint8_t>(c));
            if (!done.ok()) return done.error();
            result.bytes = out.bytes() - before;
            return result;
        }
        if (colours.size() <= kPaletteColours || flat) {
            // palette() packs from the analysis just made, so it must run before any later piece
            // overwrites palette_.
            auto done = palette(frame, stride, r, out);
            if (!done.ok()) return done.error();
            result.bytes = out.bytes() - before;
            return result;
        }
    }
    // The area must hold at least two minimum solid areas, and depth bounds the recursion through
    // encodeAround.
    if (depth < kMaxSolidCuts && r.w * r.h >= 2 * kMinSolidArea) {
        const Rect solid = findSolidArea(frame, stride, r, kMinSolidArea);
        if (solid.w > 0) return encodeAround(frame, stride, r, solid, q, out, depth);
    }
    if (q.lossless) {
        const RawFilter filter = prepareRaw(frame, stride, r);
        const auto& bytes = filter == RawFilter::paeth ? filtered_ : rgb_;
        bool rawWins = r.w * r.h < kSizeRawFrom;
        if (!rawWins) {
            auto jpeg = compressJpeg(frame, stride, r, kNearLosslessQuality, true);
            if (!jpeg.ok()) return jpeg.error();
            // A fresh estimator measures the raw bytes alone. Raw wins while its compressed size
            // is at most kLosslessJpegFactor times the size of the JPEG.
            estimator_.reset();
            zchunk_.clear();
            estimator_.chunkInto(bytes, zchunk_);
            rawWins = zchunk_.size() <= kLosslessJpegFactor * jpeg_->outputSize;
            if (!rawWins) {
                auto sent = sendJpeg(r, kNearLosslessQuality, out);
                if (!sent.ok()) return sent.error();
                result.exact = false;
                result.jpegQuality = kNearLosslessQuality;
                result.bytes = out.bytes() - before;
                return result;
            }
        }
        // The estimate is thrown away and the bytes are compressed again through rawStream_, whose
        // state carries over from rect to rect.
        zchunk_.clear();
        rawStream_.chunkInto(bytes, zchunk_);
        auto done = out.raw(r, filter, zchunk_);
        if (!done.ok()) return done.error();
        result.bytes = out.bytes() - before;
        return result;
    }
    // Clamping keeps quality a valid index into tables_ in sendJpeg.
    const int quality = std::clamp(q.jpegQuality, 1, 100);
    auto jpeg = compressJpeg(frame, stride, r, quality, q.chroma444);
    if (!jpeg.ok()) return jpeg.error();
    auto sent = sendJpeg(r, quality, out);
    if (!sent.ok()) return sent.error();
    result.exact = false;
    result.jpegQuality = quality;
    result.bytes = out.bytes() - before;
    return result;
}

Result<EncodeResult> ContentEncoder::encodeAround(std::span<const std::uint8_t> frame, std::int64_t stride,
                                                  const Rect& r, const Rect& s, const Quality& q, UpdateWriter& out,
                                                  int depth) {
    const std::size_t before = out.bytes();
    // The solid colour is read from the first pixel of the area, in B, G, R byte order.
    const std::uint8_t* c = frame.data() + (s.y * stride + s.x) * 4;
    auto filled = out.fill(s, c[2], c[1], c[0]);
    if (!filled.ok()) return filled.error();
    EncodeResult total;
    // For r={0,0,100,100} around s={20,30,50,40}, this gives above {0,0,100,30}, left
    // {0,30,20,40}, right {70,30,30,40} and below {0,70,100,30}. Empty parts are skipped.
    const Rect parts[] = {
        {r.x, r.y, r.w, s.y - r.y},                                  // above
        {r.x, s.y, s.x - r.x, s.h},                                  // left
        {s.x + s.w, s.y, r.x + r.w - (s.x + s.w), s.h},              // right
        {r.x, s.y + s.h, r.w, r.y + r.h - (s.y + s.h)},              // below
    };
    for (const Rect& part : parts) {
        if (part.w <= 0 || part.h <= 0) continue;
        auto done = encodePiece(frame, stride, part, q, out, depth + 1);
        if (!done.ok()) return done;
        merge(total, *done);
    }
    // Set this way, the count includes the fill written before the parts.
    total.bytes = out.bytes() - before;
    return total;
}

Result<void> ContentEncoder::palette(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                                     UpdateWriter& out) {
    palette_.pack(frame, stride, r, indices_);
    zchunk_.clear();
    paletteStream_.chunkInto(indices_, zchunk_);
    return out.palette(r, palette_.colours(), zchunk_);
}

RawFilter ContentEncoder::prepareRaw(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r) {
    extractRgb(frame, stride, r, rgb_);
    paethFilter(rgb_, r.w, r.h, filtered_);
    // Both buffers are kept, and encodePiece sends whichever one the returned filter names. The
    // Paeth buffer is chosen only when its sum is smaller.
    return signedMagnitudeSum(filtered_) < signedMagnitudeSum(rgb_) ? RawFilter::paeth : RawFilter::none;
}

Result<void> ContentEncoder::compressJpeg(std::span<const std::uint8_t> frame, std::int64_t stride, const Rect& r,
                                          int quality, bool chroma444) {
    const detail::JpegSettings settings{quality, chroma444, true};
    if (!detail::compressBgrx(*jpeg_, pixelsOf(frame, stride, r), settings)) {
        return makeError(std::string("jpeg encoder: ") + jpeg_->message);
    }
    return {};
}

Result<void> ContentEncoder::sendJpeg(const Rect& r, int quality, UpdateWriter& out) {
    // A failed tables write leaves held at 0, so the tables are tried again for the next image of
    // this quality.
    auto& held = tables_[static_cast<std::size_t>(quality)];
    if (held == 0) {
        if (!detail::writeTables(*tablesJpeg_, quality)) {
            return makeError(std::string("jpeg encoder: ") + tablesJpeg_->message);
        }
        // Between SOI and EOI.
        const std::span<const std::uint8_t> segments(tablesJpeg_->output.data() + 2, tablesJpeg_->outputSize - 4);
        const auto id = static_cast<std::uint8_t>(nextTable_);
        auto done = out.jpegTables(id, segments);
        if (!done.ok()) return done;
        held = static_cast<std::uint8_t>(id + 1);
        ++nextTable_;
    }
    // The image comes from jpeg_, which is filled by the compressJpeg call that comes before each
    // sendJpeg.
    return out.jpeg(r, static_cast<std::uint8_t>(held - 1),
                    std::span<const std::uint8_t>(jpeg_->output.data(), jpeg_->outputSize));
}

}  // namespace zintra::media
