#pragma once
// Small text helpers shared by the layers.

#include <string_view>

namespace zintra::util {

// Unicode White_Space: tabs, line breaks, U+0020, U+0085, U+00A0 and the other spaces.
bool isUnicodeSpace(char32_t c);

// Removes white space (isUnicodeSpace) at both ends of UTF-8 text.
std::string_view trimSpace(std::string_view text);

}  // namespace zintra::util
