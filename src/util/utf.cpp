/*
 * Decodes and encodes UTF-8 one code point at a time, and builds the string conversions on those
 * two helpers. decodeUtf8 is the validator: toValidUtf8 and utf8ToUtf16 advance by the size it
 * returns, and a rejected byte advances by one and counts as U+FFFD. appendUtf8 is the encoder,
 * used for replacement characters and for every code point that comes from UTF-16.
 */
#include "util/utf.hpp"

namespace zintra::util {
namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodedRune decodeUtf8(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return {b0, 1, true};
    // Every rejection path returns this, so a bad sequence always costs one byte.
    const DecodedRune invalid{kReplacementChar, 1, false};
    std::size_t need = 0;
    // Only the second byte's range is narrowed, because that byte decides overlong forms,
    // surrogates and values above U+10FFFF; E0 80 80 fails because 0x80 is below 0xA0.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t rune = 0;
    // C0 and C1 are left out because they can only start overlong forms. F5 to FF and bare
    // continuation bytes fall to the final else.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        rune = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        rune = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        rune = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return invalid;
    }
    // A sequence cut short by the end of text is invalid and consumes one byte.
    if (text.size() < need + 1) return invalid;
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 < lo || b1 > hi) return invalid;
    // Example: C3 A9 gives rune 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    rune = (rune << 6) | (b1 & 0x3F);
    for (std::size_t i = 2; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!isContinuation(b)) return invalid;
        rune = (rune << 6) | (b & 0x3F);
    }
    return {rune, need + 1, true};
}

void appendUtf8(std::string& out, char32_t rune) {
    // Out-of-range and surrogate values are written as U+FFFD, so the output is always valid
    // UTF-8.
    if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacementChar;
    if (rune < 0x80) {
        out += static_cast<char>(rune);
    } else if (rune < 0x800) {
        out += static_cast<char>(0xC0 | (rune >> 6));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else if (rune < 0x10000) {
        out += static_cast<char>(0xE0 | (rune >> 12));
        out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (rune >> 18));
        out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    }
}

std::string toValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto r = decodeUtf8(text);
        if (r.valid) {
            out.append(text.substr(0, r.size));
        } else {
            appendUtf8(out, kReplacementChar);
        }
        text.remove_prefix(r.size);
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto r = decodeUtf8(text);
        // Example: U+1F600 gives v = 0xF600, high unit 0xD800 + 0x3D = 0xD83D and low unit 0xDC00
        // + 0x200 = 0xDE00. Invalid bytes decode to U+FFFD, which is one unit.
        if (r.rune >= 0x10000) {
            const char32_t v = r.rune - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(r.rune);
        }
        text.remove_prefix(r.size);
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Example: 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A lone low surrogate, or a high one that is not followed by a low one, becomes
            // U+FFFD.
            u = kReplacementChar;
        }
        appendUtf8(out, u);
    }
    return out;
}

}  // namespace zintra::util
