#include "jpeg_inspection.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace zintra::media::testing {
namespace {

struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jumpOut(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// Only plain data between setjmp and libjpeg; the caller owns the buffer.
bool decodeInto(jpeg_decompress_struct& cinfo, ErrorTrap& trap, std::span<const std::uint8_t> jpeg,
                DecodedImage& image) {
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = jumpOut;
    if (setjmp(trap.jump) != 0) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    image.width = static_cast<int>(cinfo.output_width);
    image.height = static_cast<int>(cinfo.output_height);
    image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) *
                                              static_cast<std::size_t>(image.width) * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

std::vector<Segment> splitSegments(std::span<const std::uint8_t> jpeg) {
    std::vector<Segment> segments;
    std::size_t at = 0;
    auto fail = [] { return std::vector<Segment>{}; };
    while (at + 1 < jpeg.size()) {
        if (jpeg[at] != 0xFF) return fail();
        const std::uint8_t marker = jpeg[at + 1];
        at += 2;
        if (marker == 0xD8 || marker == 0xD9) {
            segments.push_back({marker, {}});
            if (marker == 0xD9) return at == jpeg.size() ? segments : fail();
            continue;
        }
        if (at + 2 > jpeg.size()) return fail();
        const std::size_t length = static_cast<std::size_t>(jpeg[at] << 8 | jpeg[at + 1]);
        if (length < 2 || at + length > jpeg.size()) return fail();
        segments.push_back({marker, {jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                     jpeg.begin() + static_cast<std::ptrdiff_t>(at + length)}});
        at += length;
        if (marker == 0xDA) {
            // Entropy-coded data: a 0xFF is followed by 0x00 (stuffing) or a
            // restart marker; anything else ends it.
            while (at + 1 < jpeg.size() &&
                   !(jpeg[at] == 0xFF && jpeg[at + 1] != 0x00 && (jpeg[at + 1] & 0xF8) != 0xD0)) {
                ++at;
            }
        }
    }
    return fail();
}

std::optional<DecodedImage> decodeJpeg(std::span<const std::uint8_t> jpeg) {
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap{};
    DecodedImage image;
    const bool ok = decodeInto(cinfo, trap, jpeg, image);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) return std::nullopt;
    return image;
}

std::vector<std::uint8_t> referenceEncode(std::span<const std::uint8_t> pixels, int width,
                                          int height, ReferenceInput input, int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);  // a failure here ends the test run
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    const int components = input == ReferenceInput::rgb ? 3 : 4;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = input == ReferenceInput::rgb ? JCS_RGB : JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto row = const_cast<JSAMPROW>(pixels.data() + static_cast<std::size_t>(cinfo.next_scanline) *
                                                            static_cast<std::size_t>(width * components));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

}  // namespace zintra::media::testing
