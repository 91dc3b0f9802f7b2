/*
 * Lets GoogleTest print four input event types in failure messages, each as one short line: a
 * position, a button state, a wheel delta or a hex scan code.
 */
#pragma once
// Input events as GoogleTest prints them in a failure message.

#include <ostream>

#include "host/input_event.hpp"

namespace zintra::host {

inline void PrintTo(const PointerMove& e, std::ostream* os) { *os << "move " << e.x << "," << e.y; }

inline void PrintTo(const ButtonChange& e, std::ostream* os) {
    // Indexed by the button's enum value, so only values 0 to 2 have a name here.
    static constexpr const char* kNames[] = {"left", "right", "middle"};
    *os << kNames[static_cast<int>(e.button)] << (e.down ? " down" : " up");
}

inline void PrintTo(const WheelTurn& e, std::ostream* os) { *os << "wheel " << e.delta; }

inline void PrintTo(const KeyChange& e, std::ostream* os) {
    *os << "key " << std::hex << "0x" << e.scanCode << std::dec << (e.extended ? " extended" : "")
        << (e.down ? " down" : " up");
}

}  // namespace zintra::host
