#include "media/jpeg_compressor.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <jerror.h>

namespace zintra::media::detail {
namespace {

constexpr std::size_t kFirstOutputSize = 64 * 1024;
// Rows handed to libjpeg per call: two MCU rows of 4:2:0.
constexpr unsigned kRowBatch = 16;

JpegCompressor& owner(j_common_ptr cinfo) { return *static_cast<JpegCompressor*>(cinfo->client_data); }
JpegCompressor& owner(j_compress_ptr cinfo) { return *static_cast<JpegCompressor*>(cinfo->client_data); }

[[noreturn]] void trapError(j_common_ptr cinfo) {
    JpegCompressor& compressor = owner(cinfo);
    (*cinfo->err->format_message)(cinfo, compressor.message);
    std::longjmp(compressor.jump, 1);
}

void ignoreMessage(j_common_ptr) {}

// Grows the buffer; the bad_alloc is handled before returning so that the
// caller may leave through libjpeg's error path with nothing left to unwind.
bool enlarge(std::vector<std::uint8_t>& buffer) noexcept {
    try {
        buffer.resize(std::max(kFirstOutputSize, buffer.size() * 2));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

[[noreturn]] void failOutOfMemory(j_compress_ptr cinfo) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    std::abort();  // error_exit does not return
}

// libjpeg stores a byte before it checks the space left, so the buffer it
// gets is never empty.
void startOutput(j_compress_ptr cinfo) {
    JpegCompressor& compressor = owner(cinfo);
    if (compressor.output.empty() && !enlarge(compressor.output)) failOutOfMemory(cinfo);
    compressor.destination.next_output_byte = compressor.output.data();
    compressor.destination.free_in_buffer = compressor.output.size();
}

// Called when the whole buffer is full.
boolean continueOutput(j_compress_ptr cinfo) {
    JpegCompressor& compressor = owner(cinfo);
    const std::size_t used = compressor.output.size();
    if (!enlarge(compressor.output)) failOutOfMemory(cinfo);
    compressor.destination.next_output_byte = compressor.output.data() + used;
    compressor.destination.free_in_buffer = compressor.output.size() - used;
    return TRUE;
}

void finishOutput(j_compress_ptr cinfo) {
    JpegCompressor& compressor = owner(cinfo);
    compressor.outputSize = compressor.output.size() - compressor.destination.free_in_buffer;
}

void create(JpegCompressor& compressor) {
    jpeg_compress_struct& cinfo = compressor.cinfo;
    cinfo.err = jpeg_std_error(&compressor.errors);
    compressor.errors.error_exit = trapError;
    compressor.errors.output_message = ignoreMessage;
    cinfo.client_data = &compressor;
    jpeg_create_compress(&cinfo);
    compressor.created = true;
    compressor.destination.init_destination = startOutput;
    compressor.destination.empty_output_buffer = continueOutput;
    compressor.destination.term_destination = finishOutput;
    cinfo.dest = &compressor.destination;
}

void configure(jpeg_compress_struct& cinfo, unsigned width, unsigned height, int quality) {
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    // YCbCr with luma 2x2 and chroma 1x1, Annex K Huffman tables, sequential.
    jpeg_set_defaults(&cinfo);
    // Annex K quantisation tables scaled the IJG way, capped at 255 (baseline).
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = FALSE;
    cinfo.write_JFIF_header = FALSE;
    cinfo.write_Adobe_marker = FALSE;
}

void writeRows(jpeg_compress_struct& cinfo, const BgrxPixels& pixels) {
    JSAMPROW rows[kRowBatch];
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned count = std::min(kRowBatch, cinfo.image_height - cinfo.next_scanline);
        for (unsigned i = 0; i < count; ++i) {
            // libjpeg takes non-const rows but only reads them.
            rows[i] = const_cast<JSAMPROW>(pixels.first + (cinfo.next_scanline + i) * pixels.rowBytes);
        }
        jpeg_write_scanlines(&cinfo, rows, count);
    }
}

void compress(JpegCompressor& compressor, const BgrxPixels& pixels, const JpegSettings& settings) {
    if (!compressor.created) create(compressor);
    jpeg_compress_struct& cinfo = compressor.cinfo;
    configure(cinfo, pixels.width, pixels.height, settings.quality);
    if (settings.chroma444) {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    // Tables marked as sent are left out; jpeg_set_quality and
    // jpeg_set_defaults have just marked them unsent.
    if (settings.abbreviated) jpeg_suppress_tables(&cinfo, TRUE);
    jpeg_start_compress(&cinfo, settings.abbreviated ? FALSE : TRUE);
    writeRows(cinfo, pixels);
    jpeg_finish_compress(&cinfo);
}

void tables(JpegCompressor& compressor, int quality) {
    if (!compressor.created) create(compressor);
    configure(compressor.cinfo, 8, 8, quality);
    jpeg_write_tables(&compressor.cinfo);
}

}  // namespace

JpegCompressor::~JpegCompressor() {
    if (created) jpeg_destroy_compress(&cinfo);
}

bool compressBgrx(JpegCompressor& compressor, const BgrxPixels& pixels, int quality) {
    return compressBgrx(compressor, pixels, JpegSettings{quality, false, false});
}

bool compressBgrx(JpegCompressor& compressor, const BgrxPixels& pixels, const JpegSettings& settings) {
    if (setjmp(compressor.jump) != 0) {
        if (compressor.created) jpeg_abort_compress(&compressor.cinfo);
        return false;
    }
    compress(compressor, pixels, settings);
    return true;
}

bool writeTables(JpegCompressor& compressor, int quality) {
    if (setjmp(compressor.jump) != 0) {
        if (compressor.created) jpeg_abort_compress(&compressor.cinfo);
        return false;
    }
    tables(compressor, quality);
    return true;
}

}  // namespace zintra::media::detail
