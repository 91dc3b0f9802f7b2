#include "platform/win32/desktop.hpp"

#include <windows.h>

#include <vector>

#include "platform/win32/gdi_capturer.hpp"
#include "platform/win32/input_conversion.hpp"
#include "platform/win32/mf_encoder.hpp"

namespace zintra::platform::win32 {

namespace {

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info) == 0) return TRUE;
    const RECT& r = info.rcMonitor;
    reinterpret_cast<std::vector<host::Monitor>*>(list)->push_back(host::Monitor{
        .X = r.left,
        .Y = r.top,
        .W = static_cast<std::int64_t>(r.right) - r.left,
        .H = static_cast<std::int64_t>(r.bottom) - r.top,
        .Primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0,
        .All = false,
    });
    return TRUE;
}

// One SendInput call, so that no other input comes between the records.
void sendAll(std::vector<INPUT> inputs) {
    if (inputs.empty()) return;
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace

std::vector<host::Monitor> WinDesktop::enumerateMonitors() {
    std::vector<host::Monitor> list;
    EnumDisplayMonitors(nullptr, nullptr, &addMonitor, reinterpret_cast<LPARAM>(&list));
    return list;
}

host::Rectangle64 WinDesktop::virtualScreen() {
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

host::Rectangle64 WinDesktop::primaryScreen() {
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

Result<std::unique_ptr<host::Capturer>> WinDesktop::newCapturer(const host::Monitor& m) {
    auto c = GdiCapturer::create({m.X, m.Y, m.W, m.H});
    if (!c) return c.error();
    return std::unique_ptr<host::Capturer>(std::move(*c));
}

std::optional<std::pair<std::int64_t, std::int64_t>> WinDesktop::cursorPos() {
    POINT p;
    if (GetCursorPos(&p) == 0) return std::nullopt;
    return std::pair<std::int64_t, std::int64_t>{p.x, p.y};
}

void WinDesktop::sendInputs(std::span<const host::InputEvent> events) {
    if (events.empty()) return;
    sendAll(toWindowsInputs(events, virtualScreen()));
}

host::TypingProgress WinDesktop::typeText(std::string_view utf8) {
    sendAll(textInputs(utf8));
    return {utf8.size(), {}};
}

Result<std::unique_ptr<host::VideoEncoder>> WinDesktop::newVideoEncoder(int width, int height, int fps,
                                                                       int bitrate) {
    auto e = newMfH264Encoder(width, height, fps, bitrate);
    if (!e) return e.error();
    return std::unique_ptr<host::VideoEncoder>(std::move(*e));
}

}  // namespace zintra::platform::win32
