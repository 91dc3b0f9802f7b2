#pragma once
// The commands that script the simulated desktop and clipboard, one per line,
// each starting with the word "sim" (see the README's simulated-desktop
// section for the list).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/monitor.hpp"

namespace zintra::platform::sim {

// Pixel colours are BGRX words: blue in the low byte, the top byte 0.
using Colour = std::uint32_t;

struct SetMonitors {
    std::vector<host::Monitor> monitors;  // in enumeration order
    bool operator==(const SetMonitors&) const = default;
};
struct SetBusy {
    bool busy = false;  // "busy": every frame differs everywhere; "calm": only the clock moves
    bool operator==(const SetBusy&) const = default;
};
struct Fill {
    Colour colour = 0;  // every monitor one flat colour, no windows, no clock
    bool operator==(const Fill&) const = default;
};
struct ShowDesktop {  // back to the desktop picture
    bool operator==(const ShowDesktop&) const = default;
};
struct SetPixel {
    std::int64_t x = 0, y = 0;  // virtual-screen coordinates
    Colour colour = 0;
    bool operator==(const SetPixel&) const = default;
};
struct SetCursor {
    std::int64_t x = 0, y = 0;
    bool operator==(const SetCursor&) const = default;
};
struct CopyText {  // the user copies text
    std::string text;
    bool operator==(const CopyText&) const = default;
};
struct CopyOther {  // the user copies something that is not text
    bool operator==(const CopyOther&) const = default;
};

using Command = std::variant<SetMonitors, SetBusy, Fill, ShowDesktop, SetPixel, SetCursor, CopyText, CopyOther>;

// True when the line's first word is "sim": such a line is never a consent
// answer, even when it is not a valid command.
bool isSimLine(std::string_view line);

// The command of one line, or nullopt when the line is not a valid one.
std::optional<Command> parseCommand(std::string_view line);

// Largest monitor side and largest total monitor area a layout may have.
inline constexpr std::int64_t kMaxMonitorSide = 16384;
inline constexpr std::int64_t kMaxLayoutPixels = std::int64_t{64} << 20;

}  // namespace zintra::platform::sim
