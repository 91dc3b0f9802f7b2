#pragma once
// X11Clipboard: the CLIPBOARD selection as the core's clipboard
// (host::Clipboard), UTF-8 text only.
// - Writing makes a hidden window of ours the owner; a thread of ours
//   answers TARGETS and UTF8_STRING (also TEXT and text/plain;charset=utf-8)
//   requests, large texts in INCR steps.
// - Reading converts the selection to UTF8_STRING on a connection of its
//   own, the whole read within one deadline and given up at once on stop;
//   an owner that stops answering (e.g. it vanished mid-transfer) or never
//   finishes gives empty text.
// - The change count moves on with every change of owner (XFIXES selection
//   events; without XFIXES, when a call finds another owner). Our own
//   writes change it before writeText returns, so the number read right
//   after a write is the one the write produced.
// Thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/platform.hpp"
#include "platform/x11/x_connection.hpp"

namespace zintra::platform::x11 {

class X11Clipboard final : public host::Clipboard {
public:
    static Result<std::unique_ptr<X11Clipboard>> open(const char* displayName = nullptr);
    ~X11Clipboard() override;

    std::uint32_t changeCount() override;
    std::optional<std::string> readText(std::stop_token stop = {}) override;
    bool writeText(std::string_view utf8) override;

    // Limits, public for tests: a text above kIncrAbove bytes goes in INCR
    // chunks of kIncrChunk; a whole read takes at most kReadDeadline, and
    // looks at its stop token every kStopCheck.
    static constexpr std::size_t kIncrAbove = 128 * 1024;
    static constexpr std::size_t kIncrChunk = 64 * 1024;
    static constexpr auto kReadDeadline = std::chrono::milliseconds(2000);
    static constexpr auto kStopCheck = std::chrono::milliseconds(20);
    // Reading keeps at most this many bytes: well above the 262,144 UTF-16
    // units the core sends, and a bound on what another client can make us
    // hold.
    static constexpr std::size_t kReadLimit = 4 * 1024 * 1024;

private:
    struct Atoms;
    class Owner;
    X11Clipboard(XConnection reader, std::unique_ptr<Owner> owner, std::unique_ptr<Atoms> atoms);

    XConnection reader_;
    xcb_window_t readerWindow_ = 0;
    std::unique_ptr<Atoms> atoms_;
    std::mutex readMu_;
    std::unique_ptr<Owner> owner_;
};

}  // namespace zintra::platform::x11
