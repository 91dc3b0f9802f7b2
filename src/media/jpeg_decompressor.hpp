#pragma once
// libjpeg decompression behind a C-style boundary, as jpeg_compressor.hpp:
// errors longjmp back into decompressRgba(), so nothing with a destructor
// lives on that stretch of stack.
// Internal to zintra_media.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

namespace zintra::media::detail {

struct RgbaTarget {
    std::uint8_t* first;  // top-left pixel of the destination
    std::size_t rowBytes;
    unsigned width;  // the image must be exactly this size
    unsigned height;
};

struct JpegDecompressor {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
    bool created = false;

    JpegDecompressor() = default;
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;
    ~JpegDecompressor();
};

// Decodes a complete JPEG file into the target as R, G, B, 255. False with
// `message` set on a libjpeg error or a size other than the target's.
bool decompressRgba(JpegDecompressor& decompressor, const std::uint8_t* file, std::size_t size,
                    const RgbaTarget& target);

}  // namespace zintra::media::detail
