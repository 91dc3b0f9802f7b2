#pragma once
// Display names supplied by viewers, made fit for the window and dialogs.

#include <string>
#include <string_view>

namespace zintra::host {

// True for letters, marks, numbers, punctuation, symbols and U+0020.
bool isPrintable(char32_t c);

// Drops every character that is not printable (invalid UTF-8 bytes become
// U+FFFD, which is kept), trims spaces at both ends, keeps at most 40 code
// points, and gives `fallback` for an empty result.
std::string cleanName(std::string_view name, std::string_view fallback);

}  // namespace zintra::host
