#pragma once
// Process-wide facts of the Windows session: DPI awareness, the interface
// language and the primary screen.

#include <utility>

namespace zintra::platform::win32 {

// Per-monitor DPI awareness (version 2) where SetProcessDpiAwarenessContext
// exists and accepts it, else system DPI awareness. Returns true when the
// per-monitor call took.
bool makeDpiAware();

// True when the user's interface language is French (primary language 12).
bool frenchInterface();
constexpr bool isFrenchLanguage(unsigned languageId) { return (languageId & 0x3FF) == 12; }

// Width and height of the primary screen in pixels.
std::pair<int, int> screenSize();

// The system DPI divided by 96 (96 when the system reports 0).
double systemScale();

}  // namespace zintra::platform::win32
