/*
 * Tests code points for Unicode white space and trims such code points from both ends of UTF-8
 * text. It returns a view into the input without copying.
 */
#include "util/text.hpp"

#include "util/utf.hpp"

namespace zintra::util {

bool isUnicodeSpace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trimSpace(std::string_view text) {
    while (!text.empty()) {
        const auto r = decodeUtf8(text);
        // The front trim stops at the first invalid byte or non-space; "\xC2\xA0x" loses its first
        // two bytes.
        if (!r.valid || !isUnicodeSpace(r.rune)) break;
        text.remove_prefix(r.size);
    }
    // Walk back to the start of the last code point and test it.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes, since a UTF-8 sequence is at most four
        // bytes long.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto r = decodeUtf8(text.substr(start));
        // If the last bytes are not exactly one complete, valid code point, such as a stray
        // continuation byte, trimming stops and they stay.
        if (!r.valid || r.size != text.size() - start || !isUnicodeSpace(r.rune)) break;
        text.remove_suffix(r.size);
    }
    return text;
}

}  // namespace zintra::util
