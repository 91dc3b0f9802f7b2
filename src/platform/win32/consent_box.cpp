#include "platform/win32/consent_box.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace zintra::platform::win32 {

namespace {

// MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND | MB_TOPMOST.
constexpr UINT kConsentStyle = 0x50124;

}  // namespace

bool askYesNo(const std::string& caption, const std::string& question, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    // The thread needs its message queue before anyone can post to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const DWORD thread = GetCurrentThreadId();
    // A quit message ends the box's modal loop (the box then returns 0); one
    // posted before the box exists waits in the queue and ends it at once.
    std::stop_callback closeBox(stop, [thread] { PostThreadMessageW(thread, WM_QUIT, 0, 0); });
    const auto text = wideText(question);
    const auto title = wideText(caption);
    const int answer = MessageBoxW(nullptr, pointerOf(text), pointerOf(title), kConsentStyle);
    // The modal loop puts the quit message back: leave nothing behind.
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    return answer == IDYES && !stop.stop_requested();
}

}  // namespace zintra::platform::win32
