#pragma once
// The escaping of the terminal protocol's texts: backslash, CR and LF are
// written as \\, \r and \n, so that every text fits on one line.

#include <string>
#include <string_view>

namespace zintra::platform {

std::string escapeText(std::string_view text);

// The reverse of escapeText. A backslash before any other character, or at
// the end, stands for itself.
std::string unescapeText(std::string_view text);

}  // namespace zintra::platform
