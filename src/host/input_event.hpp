#pragma once
// One synthesised input event as the desktop receives it: what the helper
// did, in the desktop's own terms. Each platform turns these into its own
// calls (SendInput records, XTEST requests, the simulated desktop's lines).

#include <cstdint>
#include <variant>

namespace zintra::host {

// The pointer goes to (x, y) in virtual-screen pixels: the coordinates of
// Monitor and Desktop::cursorPos, the primary monitor's top-left corner at
// (0, 0).
struct PointerMove {
    std::int64_t x = 0, y = 0;
    bool operator==(const PointerMove&) const = default;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle };

struct ButtonChange {
    MouseButton button = MouseButton::Left;
    bool down = false;
    bool operator==(const ButtonChange&) const = default;
};

// The vertical wheel turned by delta: 120 a notch (finer deltas add up),
// positive away from the user.
struct WheelTurn {
    std::int32_t delta = 0;
    bool operator==(const WheelTurn&) const = default;
};

// A key by its set-1 scan code; `extended` is the 0xE0 prefix.
struct KeyChange {
    std::uint16_t scanCode = 0;
    bool extended = false;
    bool down = false;
    bool operator==(const KeyChange&) const = default;
};

using InputEvent = std::variant<PointerMove, ButtonChange, WheelTurn, KeyChange>;

}  // namespace zintra::host
