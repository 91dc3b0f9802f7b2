#pragma once
// libjpeg-turbo behind a C-style boundary. libjpeg reports errors through a
// callback that must not return; ours longjmps back into compressBgrx(), so
// no object with a destructor may be alive in compressBgrx() or in anything
// it calls that can raise an encoder error. Everything here is plain data
// except the output buffer, which lives in the JpegCompressor outside that
// stretch of stack.
// Internal to zintra_media.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <vector>

#include <jpeglib.h>

namespace zintra::media::detail {

// width x height pixels of 4 bytes (blue, green, red, unused), rows
// rowBytes apart, read in place.
struct BgrxPixels {
    const std::uint8_t* first;
    std::size_t rowBytes;
    unsigned width;
    unsigned height;
};

// One libjpeg compression object, its error trap and an output buffer, all
// reused from one image to the next.
struct JpegCompressor {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_destination_mgr destination{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
    bool created = false;
    std::vector<std::uint8_t> output;
    std::size_t outputSize = 0;

    JpegCompressor() = default;
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;
    ~JpegCompressor();
};

// Encodes the pixels as a baseline JPEG: YCbCr 4:2:0, the standard
// quantisation tables scaled to `quality`, the standard Huffman tables, no
// application segment. On success the file is output[0, outputSize); on
// failure `message` holds libjpeg's complaint and the compressor stays usable.
bool compressBgrx(JpegCompressor& compressor, const BgrxPixels& pixels, int quality);

struct JpegSettings {
    int quality = 75;
    // 4:4:4 instead of 4:2:0. The tables do not depend on it.
    bool chroma444 = false;
    // Without DQT and DHT (SOI, SOF0, SOS, scan, EOI): completed by the
    // tables writeTables() gives for the same quality.
    bool abbreviated = false;
};

// compressBgrx with the subsampling and table output chosen.
bool compressBgrx(JpegCompressor& compressor, const BgrxPixels& pixels, const JpegSettings& settings);

// A tables-only datastream for `quality`: SOI, DQT, DHT, EOI.
bool writeTables(JpegCompressor& compressor, int quality);

}  // namespace zintra::media::detail
