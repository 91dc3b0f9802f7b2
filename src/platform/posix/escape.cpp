/*
 * Escapes backslash, CR and LF so that a text fits on one line, and reverses that; all other
 * characters are copied unchanged.
 */
#include "platform/posix/escape.hpp"

namespace zintra::platform {

std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A lone trailing backslash is copied as it is.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        switch (text[i + 1]) {
            case '\\': out += '\\'; ++i; break;
            case 'r': out += '\r'; ++i; break;
            case 'n': out += '\n'; ++i; break;
            // "\t" stays as backslash and t: only the backslash is appended here, and the t is
            // copied on the next pass.
            default: out += c;
        }
    }
    return out;
}

}  // namespace zintra::platform
