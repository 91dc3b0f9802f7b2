#include "platform/win32/wide.hpp"

#include <algorithm>

#include "util/utf.hpp"

namespace zintra::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::wstring widen(std::string_view utf8) {
    const std::u16string units = util::utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view utf16) {
    const std::u16string units(utf16.begin(), utf16.end());
    return util::utf16ToUtf8(units);
}

std::optional<std::wstring> wideText(std::string_view utf8) {
    if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
    return widen(utf8);
}

std::string narrowUntilNul(const wchar_t* buffer, std::size_t size) {
    const wchar_t* end = std::find(buffer, buffer + size, L'\0');
    return narrow(std::wstring_view(buffer, static_cast<std::size_t>(end - buffer)));
}

}  // namespace zintra::platform::win32
