/*
 * Keeps an RGBA picture and applies update messages to it. apply first parses the whole message
 * against the picture's size, then hands each op to applyOp. applyOp draws fills, copies, palette,
 * raw and JPEG rectangles, stores JPEG table segments by index and passes video ops to the hook.
 * Palette and raw data pass through two zlib inflaters that carry on across ops and messages, and
 * stored tables persist as well; reset and resetStreams clear them. scratch_ and file_ are buffers
 * reused from op to op.
 */
#include "media/update_decoder.hpp"

#include "media/colour_palette.hpp"
#include "media/jpeg_decompressor.hpp"
#include "media/raw_pixels.hpp"

#include <cstring>
#include <string>

namespace zintra::media {

UpdateDecoder::UpdateDecoder() : jpeg_(std::make_unique<detail::JpegDecompressor>()) {}
UpdateDecoder::~UpdateDecoder() = default;
UpdateDecoder::UpdateDecoder(UpdateDecoder&&) noexcept = default;
UpdateDecoder& UpdateDecoder::operator=(UpdateDecoder&&) noexcept = default;

void UpdateDecoder::reset(std::int64_t w, std::int64_t h) {
    w_ = w;
    h_ = h;
    // The picture is zeroed, then every fourth byte is set to 255, giving opaque black.
    picture_.assign(static_cast<std::size_t>(w * h * 4), 0);
    for (std::size_t i = 3; i < picture_.size(); i += 4) picture_[i] = 255;
    resetStreams();
}

void UpdateDecoder::resetStreams() {
    paletteStream_.reset();
    rawStream_.reset();
    haveTable_.fill(false);
    frameComplete_ = true;
}

Result<void> UpdateDecoder::setPicture(std::span<const std::uint8_t> rgba) {
    // The length must equal the current w * h * 4 exactly; nothing is resized.
    if (rgba.size() != picture_.size()) return makeError("picture size differs");
    std::memcpy(picture_.data(), rgba.data(), rgba.size());
    return {};
}

Result<void> UpdateDecoder::apply(std::span<const std::uint8_t> message) {
    auto update = parseUpdate(message, w_, h_);
    // A parse failure leaves the picture untouched, since no op has run yet.
    if (!update.ok()) return update.error();
    for (const ParsedOp& op : update->ops) {
        auto done = applyOp(op);
        if (!done.ok()) return done;
    }
    // The sequence and completeness change only after every op has succeeded.
    lastSeq_ = update->seq;
    frameComplete_ = update->last;
    return {};
}

Result<void> UpdateDecoder::applyOp(const ParsedOp& op) {
    switch (op.op) {
    case OpCode::fill:
        for (std::int64_t y = 0; y < op.rect.h; ++y) {
            std::uint8_t* p = at(op.rect.x, op.rect.y + y);
            for (std::int64_t x = 0; x < op.rect.w; ++x, p += 4) {
                // R, G and B land in bytes 0 to 2, and alpha is forced opaque.
                p[0] = op.red, p[1] = op.green, p[2] = op.blue, p[3] = 255;
            }
        }
        return {};
    case OpCode::copy:
        copy(op);
        return {};
    case OpCode::palette:
        return palette(op);
    case OpCode::raw:
        return raw(op);
    case OpCode::jpeg:
        return jpeg(op);
    case OpCode::jpegTables:
        // A later jpegTables op with the same index replaces the stored segments.
        tables_[op.table()].assign(op.data.begin(), op.data.end());
        haveTable_[op.table()] = true;
        return {};
    case OpCode::videoConfig:
    case OpCode::videoFrame:
    case OpCode::videoEnd:
        // Without a hook, video ops are accepted and ignored.
        if (videoHook_) return videoHook_(op, *this);
        return {};
    }
    // Reached only for a code outside the listed cases.
    return makeError("unknown op");
}

// Rows in the order that never overwrites a source row before it is read;
// memmove handles the overlap within a row.
void UpdateDecoder::copy(const ParsedOp& op) {
    const Rect& r = op.rect;
    const auto rowBytes = static_cast<std::size_t>(r.w * 4);
    const bool upward = op.srcY < r.y;  // content moves down: start at the bottom
    for (std::int64_t i = 0; i < r.h; ++i) {
        // Example: with srcY 10, r.y 12 and h 5, row 4 copies row 14 to row 16 first. Source row
        // 14 is therefore read before row 2 overwrites it.
        const std::int64_t row = upward ? r.h - 1 - i : i;
        std::memmove(at(r.x, r.y + row), at(op.srcX, op.srcY + row), rowBytes);
    }
}

Result<void> UpdateDecoder::palette(const ParsedOp& op) {
    const Rect& r = op.rect;
    const std::size_t n = op.colourCount();
    const std::size_t rowBytes = paletteRowBytes(r.w, n);
    scratch_.resize(rowBytes * static_cast<std::size_t>(r.h));
    // The inflater continues the palette stream from earlier ops and must produce rowBytes * r.h
    // bytes into scratch_.
    auto inflated = paletteStream_.chunkInto(op.data, scratch_);
    if (!inflated.ok()) return inflated;
    const int bits = paletteBits(n);
    const int mask = (1 << bits) - 1;
    for (std::int64_t y = 0; y < r.h; ++y) {
        const std::uint8_t* in = scratch_.data() + static_cast<std::size_t>(y) * rowBytes;
        std::uint8_t* p = at(r.x, r.y + y);
        for (std::int64_t x = 0; x < r.w; ++x, p += 4) {
            const std::int64_t bit = x * bits;
            // Indices are packed from the high bits down. Example with 2 bits: x = 5 is bit 10, in
            // byte 1, shifted right by 8 - 2 - 2 = 4.
            const auto index = static_cast<std::size_t>((in[bit >> 3] >> (8 - bits - (bit & 7))) & mask);
            // bits can encode more values than n, and such indices are refused; rows already drawn
            // stay drawn.
            if (index >= n) return makeError("palette index out of range");
            const std::uint8_t* c = op.colours.data() + index * 3;
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    }
    return {};
}

Result<void> UpdateDecoder::raw(const ParsedOp& op) {
    const Rect& r = op.rect;
    scratch_.resize(static_cast<std::size_t>(r.w * r.h * 3));
    auto inflated = rawStream_.chunkInto(op.data, scratch_);
    if (!inflated.ok()) return inflated;
    // Unfiltering needs all w * h * 3 bytes, so it runs only after the whole chunk is inflated.
    if (op.filter() == RawFilter::paeth) paethUnfilter(scratch_, r.w, r.h);
    const std::uint8_t* in = scratch_.data();
    for (std::int64_t y = 0; y < r.h; ++y) {
        std::uint8_t* p = at(r.x, r.y + y);
        for (std::int64_t x = 0; x < r.w; ++x, p += 4, in += 3) {
            p[0] = in[0], p[1] = in[1], p[2] = in[2], p[3] = 255;
        }
    }
    return {};
}

Result<void> UpdateDecoder::jpeg(const ParsedOp& op) {
    // The tables must have arrived in an earlier jpegTables op with the same index, in this
    // message or a previous one.
    if (!haveTable_[op.table()]) return makeError("jpeg table missing");
    if (op.data.size() < 2 || op.data[0] != 0xFF || op.data[1] != 0xD8) return makeError("jpeg without SOI");
    const auto& tables = tables_[op.table()];
    // SOI, the tables, the rest of the image.
    file_.resize(op.data.size() + tables.size());
    // Example: 1000 data bytes and 300 table bytes give a 1300-byte file, with the tables at
    // offset 2.
    std::memcpy(file_.data(), op.data.data(), 2);
    if (!tables.empty()) std::memcpy(file_.data() + 2, tables.data(), tables.size());
    std::memcpy(file_.data() + 2 + tables.size(), op.data.data() + 2, op.data.size() - 2);
    // The rebuilt file is copied before decoding, so it is kept even if decoding fails.
    if (recordJpeg_) jpegFiles_.push_back(file_);
    // Target rows are w_ * 4 bytes apart, so the decoder writes straight into the picture.
    const detail::RgbaTarget target{at(op.rect.x, op.rect.y), static_cast<std::size_t>(w_) * 4,
                                    static_cast<unsigned>(op.rect.w), static_cast<unsigned>(op.rect.h)};
    if (op.rect.w == 0 || op.rect.h == 0) return makeError("jpeg of an empty rect");
    if (!detail::decompressRgba(*jpeg_, file_.data(), file_.size(), target)) {
        return makeError(std::string("jpeg decoder: ") + jpeg_->message);
    }
    return {};
}

}  // namespace zintra::media
