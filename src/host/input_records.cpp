/*
 * Turns a viewer's pointer or key message into desktop input events; a pointer message always
 * starts with a move.
 */
#include "host/input_records.hpp"

#include <algorithm>

namespace zintra::host {

std::vector<InputEvent> pointerEvents(std::uint8_t action, std::int64_t x, std::int64_t y, const Monitor& mon,
                                      std::int16_t wheel) {
    // The max keeps the range valid for a zero-size monitor; with W 1920, x 2500 becomes 1919 and
    // x -3 becomes 0.
    const std::int64_t onX = std::clamp<std::int64_t>(x, 0, std::max<std::int64_t>(mon.W - 1, 0));
    const std::int64_t onY = std::clamp<std::int64_t>(y, 0, std::max<std::int64_t>(mon.H - 1, 0));
    // Adding the monitor's origin gives virtual-screen coordinates: a monitor at X -1280 maps x
    // 100 to -1180.
    std::vector<InputEvent> events{PointerMove{mon.X + onX, mon.Y + onY}};
    switch (action) {
        case 1: events.push_back(ButtonChange{MouseButton::Left, true}); break;
        case 2: events.push_back(ButtonChange{MouseButton::Left, false}); break;
        case 3: events.push_back(ButtonChange{MouseButton::Right, true}); break;
        case 4: events.push_back(ButtonChange{MouseButton::Right, false}); break;
        case 5: events.push_back(ButtonChange{MouseButton::Middle, true}); break;
        case 6: events.push_back(ButtonChange{MouseButton::Middle, false}); break;
        case 7: events.push_back(WheelTurn{wheel}); break;
        // Unknown actions leave only the move.
        default: break;
    }
    return events;
}

std::vector<InputEvent> keyEvents(bool down, std::uint16_t scanCode, bool extended) {
    return {KeyChange{scanCode, extended, down}};
}

}  // namespace zintra::host
