#pragma once
// UTF-8 and UTF-16 conversion. Every byte that is not part of a valid UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF included)
// counts as one U+FFFD; unpaired UTF-16 surrogates become U+FFFD as well.

#include <cstddef>
#include <string>
#include <string_view>

namespace zintra::util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
    char32_t rune;     // U+FFFD when invalid
    std::size_t size;  // bytes consumed: 1 for an invalid byte
    bool valid;
};

// Decodes the code point at the front of `text`, which must not be empty.
DecodedRune decodeUtf8(std::string_view text);
void appendUtf8(std::string& out, char32_t rune);

std::string toValidUtf8(std::string_view text);
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace zintra::util
