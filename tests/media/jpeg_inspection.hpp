#pragma once
// Test helpers around JPEG files: splitting into marker segments, decoding
// with libjpeg, and a reference encoder fed copied RGB or RGBA pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zintra::media::testing {

struct Segment {
    std::uint8_t marker;                 // the byte after 0xFF
    std::vector<std::uint8_t> payload;   // without the length field; empty for SOI, EOI
};

// The segments up to and including EOI; the entropy-coded data after SOS is
// skipped. Empty when the bytes are not a well-formed sequence of segments.
std::vector<Segment> splitSegments(std::span<const std::uint8_t> jpeg);

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes per pixel
};

std::optional<DecodedImage> decodeJpeg(std::span<const std::uint8_t> jpeg);

enum class ReferenceInput { rgb, rgba };

// Encodes width x height pixels of the given kind, packed, with the settings
// tiles use (4:2:0, quality scaling with baseline cap, standard Huffman
// tables, no JFIF header).
std::vector<std::uint8_t> referenceEncode(std::span<const std::uint8_t> pixels, int width,
                                          int height, ReferenceInput input, int quality);

}  // namespace zintra::media::testing
