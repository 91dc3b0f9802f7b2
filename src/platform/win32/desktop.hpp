#pragma once
// WinDesktop: the real Windows desktop (host::Desktop): monitors from
// EnumDisplayMonitors, GDI capturers, the cursor, SendInput and the Media
// Foundation H.264 encoder. Callable from any thread; the only state is the
// pointer's last look.

#include "host/platform.hpp"
#include "platform/win32/cursor_image.hpp"

namespace zintra::platform::win32 {

class WinDesktop final : public host::Desktop {
public:
    // In enumeration order; monitors whose information cannot be read are left out.
    std::vector<host::Monitor> enumerateMonitors() override;
    host::Rectangle64 virtualScreen() override;
    host::Rectangle64 primaryScreen() override;
    Result<std::unique_ptr<host::Capturer>> newCapturer(const host::Monitor& m) override;
    std::optional<std::pair<std::int64_t, std::int64_t>> cursorPos() override;
    void sendInputs(std::span<const host::InputEvent> events) override;
    host::TypingProgress typeText(std::string_view utf8) override;
    Result<std::unique_ptr<host::VideoEncoder>> newVideoEncoder(int width, int height, int fps, int bitrate) override;
    std::optional<host::CursorShape> cursorShape() override { return cursor_.current(); }

private:
    CursorReader cursor_;
};

}  // namespace zintra::platform::win32
