#pragma once
// X11Desktop: the X display named by DISPLAY as the core's desktop
// (host::Desktop). Monitors come from RandR in its order, the virtual
// screen is the root window, the pointer position from QueryPointer, input
// goes through XTEST, each capturer has a connection of its own, video uses
// the OpenH264 encoder. When the display goes away every call degrades (no
// monitors, no pointer, capturers fail) and the next call after a second
// tries to connect again. Thread-safe.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/platform.hpp"
#include "platform/x11/x_connection.hpp"
#include "platform/x11/x_input.hpp"
#include "platform/x11/x_layout.hpp"

namespace zintra::platform::x11 {

class X11Desktop final : public host::Desktop {
public:
    // Fails when the display cannot be opened; a missing RandR, XTEST, SHM
    // or DAMAGE only loses its part (one screen-sized monitor, no input,
    // GetImage, comparing every cycle).
    static Result<std::unique_ptr<X11Desktop>> open(const char* displayName = nullptr);
    ~X11Desktop() override;

    std::vector<host::Monitor> enumerateMonitors() override;
    host::Rectangle64 virtualScreen() override;
    host::Rectangle64 primaryScreen() override;
    Result<std::unique_ptr<host::Capturer>> newCapturer(const host::Monitor& m) override;
    std::optional<std::pair<std::int64_t, std::int64_t>> cursorPos() override;
    void sendInputs(std::span<const host::InputEvent> events) override;
    host::TypingProgress typeText(std::string_view utf8) override;
    Result<std::unique_ptr<host::VideoEncoder>> newVideoEncoder(int width, int height, int fps, int bitrate) override;
    // XFIXES GetCursorImage; nullopt without XFIXES (ZINTRA_X11_DISABLE=xfixes).
    std::optional<host::CursorShape> cursorShape() override;

private:
    explicit X11Desktop(std::string displayName, XConnection x);
    // The layout now (or asked for within the last few milliseconds),
    // reconnecting first when the display went away.
    std::optional<Layout> layoutLocked();
    // The same on the connection there is (never reconnects).
    std::optional<Layout> layoutOfConnectionLocked();
    bool connectedLocked();

    const std::string displayName_;
    std::mutex mu_;
    std::optional<XConnection> x_;
    std::unique_ptr<XInput> input_;
    std::chrono::steady_clock::time_point lastAttempt_{};
    std::optional<Layout> lastLayout_;
    std::chrono::steady_clock::time_point lastLayoutAt_{};
};

}  // namespace zintra::platform::x11
