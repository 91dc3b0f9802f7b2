#pragma once
// WinClipboard: Unicode text on the Windows clipboard (host::Clipboard). The
// clipboard is opened without an owner window and only for one call; when
// another program holds it open the call gives up at once (reading gives
// nullopt, writing false).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/platform.hpp"

namespace zintra::platform::win32 {

// At most this many UTF-16 units are read from the clipboard.
inline constexpr std::size_t kClipboardReadLimit = 262144;

class WinClipboard final : public host::Clipboard {
public:
    std::uint32_t changeCount() override;
    // The text before the first NUL, cut after kClipboardReadLimit units
    // (a surrogate pair cut in two reads as U+FFFD); nullopt when there is
    // no text or the clipboard cannot be read.
    std::optional<std::string> readText(std::stop_token stop = {}) override;
    bool writeText(std::string_view utf8) override;
};

// The text of a clipboard block of `units` UTF-16 units: up to the first
// NUL, at most `limit` units.
std::string clipboardText(const char16_t* units, std::size_t count, std::size_t limit);

}  // namespace zintra::platform::win32
