#pragma once
// The input events of one viewer message: a pointer message or a key
// message. Pure functions; the desktop receives each list in one call.
// (Typed text goes to Desktop::typeText as it is.)

#include <cstdint>
#include <vector>

#include "host/input_event.hpp"
#include "host/monitor.hpp"

namespace zintra::host {

// x, y relative to `mon` (clamped to it here too): a move to that pixel of
// the virtual screen, then for actions 1-6 the left, right and middle button
// down and up, for action 7 the wheel turned by `wheel`. Other actions only
// move.
std::vector<InputEvent> pointerEvents(std::uint8_t action, std::int64_t x, std::int64_t y, const Monitor& mon,
                                      std::int16_t wheel);
std::vector<InputEvent> keyEvents(bool down, std::uint16_t scanCode, bool extended);

}  // namespace zintra::host
