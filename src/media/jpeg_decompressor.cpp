/*
 * Wraps libjpeg decompression. decompressRgba sets a setjmp point, then decompress creates the
 * libjpeg object on first use, reads the header and rejects a size other than the target's. It
 * then writes RGBA rows straight into the target, up to 16 at a time. On a libjpeg error trapError
 * formats the message into the owner and longjmps back, where the decompression is aborted so the
 * object can be reused.
 */
#include "media/jpeg_decompressor.hpp"

#include <algorithm>
#include <cstring>

namespace zintra::media::detail {
namespace {

constexpr unsigned kRowBatch = 16;

[[noreturn]] void trapError(j_common_ptr cinfo) {
    auto& owner = *static_cast<JpegDecompressor*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, owner.message);
    std::longjmp(owner.jump, 1);
}

void ignoreMessage(j_common_ptr) {}

void create(JpegDecompressor& d) {
    d.cinfo.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = trapError;
    d.errors.output_message = ignoreMessage;
    d.cinfo.client_data = &d;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
}

// False when the size does not match (message set); libjpeg errors longjmp.
bool decompress(JpegDecompressor& d, const std::uint8_t* file, std::size_t size, const RgbaTarget& target) {
    if (!d.created) create(d);
    jpeg_decompress_struct& cinfo = d.cinfo;
    // The source reads the caller's bytes in place, so they must stay alive until this call
    // returns.
    jpeg_mem_src(&cinfo, file, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width != target.width || cinfo.image_height != target.height) {
        std::strcpy(d.message, "image size differs from rect");
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    JSAMPROW rows[kRowBatch];
    while (cinfo.output_scanline < cinfo.output_height) {
        const unsigned count = std::min(kRowBatch, cinfo.output_height - cinfo.output_scanline);
        for (unsigned i = 0; i < count; ++i) {
            // Each row goes to its absolute output row, so target.rowBytes may exceed width*4.
            rows[i] = target.first + (cinfo.output_scanline + i) * target.rowBytes;
        }
        jpeg_read_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

JpegDecompressor::~JpegDecompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
}

bool decompressRgba(JpegDecompressor& decompressor, const std::uint8_t* file, std::size_t size,
                    const RgbaTarget& target) {
    // A libjpeg error lands here with setjmp returning nonzero, and trapError has already written
    // message.
    if (setjmp(decompressor.jump) != 0) {
        if (decompressor.created) jpeg_abort_decompress(&decompressor.cinfo);
        return false;
    }
    return decompress(decompressor, file, size, target);
}

}  // namespace zintra::media::detail
