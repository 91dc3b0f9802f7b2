#pragma once
// The lines the simulated desktop prints for what is injected into it. Their
// layout is a contract with the tests that read them (README, "stdout
// lines"): "input <type> <dx> <dy> <mouseData> <flags> <vk> <scan>", the
// fields of the record the Windows program gives SendInput for the same
// event, so that one expectation reads both. Pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "host/input_event.hpp"
#include "host/platform.hpp"

namespace zintra::platform::sim {

// One line per event; a pointer move is absolute over virtualScreen (its
// first pixel 0, its last 65535 on each axis).
std::string inputLine(const host::InputEvent& event, const host::Rectangle64& virtualScreen);

// Two lines (down, up) per UTF-16 unit of the text; an invalid UTF-8 byte
// types U+FFFD.
std::vector<std::string> textLines(std::string_view utf8);

}  // namespace zintra::platform::sim
