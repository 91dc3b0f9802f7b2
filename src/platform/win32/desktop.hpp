#pragma once
// WinDesktop: the real Windows desktop (host::Desktop): monitors from
// EnumDisplayMonitors, GDI capturers, the cursor, SendInput and the Media
// Foundation H.264 encoder. Holds no state; callable from any thread.

#include "host/platform.hpp"

namespace zintra::platform::win32 {

class WinDesktop final : public host::Desktop {
public:
    // In enumeration order; monitors whose information cannot be read are left out.
    std::vector<host::Monitor> enumerateMonitors() override;
    host::Rectangle64 virtualScreen() override;
    host::Rectangle64 primaryScreen() override;
    Result<std::unique_ptr<host::Capturer>> newCapturer(const host::Monitor& m) override;
    std::optional<std::pair<std::int64_t, std::int64_t>> cursorPos() override;
    void sendInputs(std::span<const host::InputRecord> records) override;
    host::TypingProgress typeText(std::string_view utf8) override;
    Result<std::unique_ptr<host::VideoEncoder>> newVideoEncoder(int width, int height, int fps, int bitrate) override;
};

}  // namespace zintra::platform::win32
