#pragma once
// UTF-8 ⇄ UTF-16 for Windows calls. A text handed to Windows as a string
// goes through wideText: a text with a NUL character inside becomes a null
// pointer at the call, never a shortened string.

#include <optional>
#include <string>
#include <string_view>

namespace zintra::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// nullopt when the text holds a NUL character.
std::optional<std::wstring> wideText(std::string_view utf8);

inline const wchar_t* pointerOf(const std::optional<std::wstring>& text) {
    return text ? text->c_str() : nullptr;
}

// The units before the first NUL of a fixed-size buffer.
std::string narrowUntilNul(const wchar_t* buffer, std::size_t size);

}  // namespace zintra::platform::win32
