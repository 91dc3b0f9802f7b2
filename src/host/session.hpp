#pragma once
// What an accepted session does on the host's desktop: the helper's input and
// clipboard text going in.

#include <cstdint>
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "host/monitor.hpp"

namespace zintra::host {

class SessionInput {
public:
    explicit SessionInput(Platform& platform) : platform_(platform) {}

    // x, y relative to `mon`, already clamped to it.
    void mouse(std::uint8_t action, std::int64_t x, std::int64_t y, const Monitor& mon, std::int16_t wheel);
    void key(bool down, std::uint16_t scanCode, bool extended);
    bool copyToClipboard(std::string_view utf8);

private:
    Platform& platform_;
};

// Clipboard text as sent to the viewer: at most 262,144 UTF-16 units.
std::string limitClipboardText(std::string_view utf8);

}  // namespace zintra::host
