#pragma once
// What the host core needs from the operating system. Each platform
// (platform/win32, platform/x11, platform/posix) implements these once; the
// core makes no OS calls of its own. Long effects are the platform's to keep
// short: text is typed a piece at a time (typeText says when it needs a
// pause), and a clipboard read has one deadline and a stop token.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "host/input_event.hpp"
#include "host/monitor.hpp"
#include "host/wake_latch.hpp"
#include "media/block_mask.hpp"
#include "util/result.hpp"

namespace zintra::host {

enum class StatusKind { Normal = 0, Active = 1, Warning = 2 };

// The main window as the core sees it. Called from any thread.
class Ui {
public:
    virtual ~Ui() = default;
    virtual void showCode(const std::string& code) = 0;
    virtual void showLink(const std::string& link) = 0;
    virtual void setStatus(StatusKind kind, const std::string& text) = 0;
    virtual void setActive(bool active) = 0;
    // Blocks the calling task until the user answers; true only for Yes.
    // When stop is requested it takes the question off the screen and gives
    // up (false): the host withdraws the question of a viewer who has left,
    // and asks the next viewer only once it has closed.
    virtual bool askConsent(const std::string& caption, const std::string& question, std::stop_token stop) = 0;
    virtual void setRequestEnabled(bool enabled) = 0;
    // Title text that tells whether a session runs ("" restores the default).
    virtual void setSessionTitle(const std::string& title) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // A count that moves on whenever the clipboard's content changes (by
    // anyone, this program included); only compared for equality.
    virtual std::uint32_t changeCount() = 0;
    // The clipboard's text, nullopt when it holds none. Bounded in time as a
    // whole, and given up at once on stop (what it gives then is not used).
    virtual std::optional<std::string> readText(std::stop_token stop = {}) = 0;
    virtual bool writeText(std::string_view utf8) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;
    virtual bool isAdmin() = 0;
    // Full path of the running executable, or "" when unknown.
    virtual std::string executablePath() = 0;
    virtual std::string computerName() = 0;
    virtual std::string userName() = 0;
    // The running system as the viewer is told it ("windows", "linux").
    virtual std::string osName() { return "windows"; }
    // Opens a web (or mailto:) address with the user's own program for it.
    virtual bool openLink(const std::string& url) = 0;
    // Opens a new message in the user's mail program.
    virtual bool writeMail(const std::string& subject, const std::string& body) = 0;
    // Starts this program again with administrator rights and the given
    // command-line parameters; false when it could not or the user declined.
    virtual bool relaunchElevated(const std::string& parameters) = 0;
    // Ends the process at once with the given status.
    [[noreturn]] virtual void exitProcess(int status) = 0;
};

// How far one Desktop::typeText call got.
struct TypingProgress {
    // Bytes of the text given that were typed (or skipped as untypable):
    // whole characters.
    std::size_t typed = 0;
    // When short of the whole text: the pause the platform needs before it
    // can type the next character.
    std::chrono::milliseconds wait{0};
};

struct Rectangle64 {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rectangle64&) const = default;
};

// Grabs one rectangle of the desktop into a top-down BGRX buffer of w*h*4
// bytes that stays valid until the capturer is destroyed. Used on one thread.
class Capturer {
public:
    virtual ~Capturer() = default;
    virtual Rectangle64 area() const = 0;
    // On failure the buffer keeps its previous picture.
    virtual Result<void> grab() = 0;
    // False only when the platform knows the area shows exactly what the last
    // successful grab found, so that grabbing and comparing can be skipped.
    virtual bool mayHaveChanged() { return true; }
    virtual std::span<const std::uint8_t> bits() const = 0;
    // The blocks of the area (64x64 grid, w x h of area()) in which the last
    // successful grab may have found something the grab before it did not;
    // outside them bits() holds exactly what that earlier grab left there.
    // nullptr when the platform cannot tell: everything may have changed.
    virtual const media::BlockMask* lastGrabChanges() const { return nullptr; }

    // Returns when the platform sees that area() changed (or may have): true;
    // when wake() was called (during the wait or since the last one), at
    // `deadline` (real steady-clock time) or on stop: false. The default
    // suits a platform without a change signal: only the deadline or a wake
    // end it.
    virtual bool waitForChange(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
        wakes_.wait(deadline, stop);
        return false;
    }
    // Returns at `deadline`, on stop, or when wake() was called (during the
    // wait or since the last one); changes on the screen do not end it: the
    // wait of a loop that already knows of a change.
    virtual void waitForWake(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
        wakes_.wait(deadline, stop);
    }
    // From any thread: ends the current or the next waitForChange or waitForWake.
    virtual void wake() { wakes_.wake(); }
    // True when waitForChange returns of its own accord on a change; false
    // when changes are found only by grabbing (polling).
    virtual bool signalsChanges() const { return false; }

protected:
    WakeLatch wakes_;
};

// The pointer's look: w x h pixels of R, G, B, A (not premultiplied), rows top
// to bottom, with the hot spot at (hotX, hotY). `serial` changes whenever the
// shape does.
struct CursorShape {
    int w = 0, h = 0, hotX = 0, hotY = 0;
    std::vector<std::uint8_t> rgba;
    std::uint64_t serial = 0;
};

// H.264 encoder of one video run: Annex B output, Baseline profile.
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    // Encoded size: the requested size with bit 0 cleared.
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Encodes one BGRX frame whose rows are strideWidth pixels wide; the
    // output may be empty.
    virtual Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> bgrx, std::int64_t strideWidth) = 0;
};

// The desktop as the session sees it: layout, capture, pointer, input, video.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Monitors in the platform's enumeration order (All always false).
    virtual std::vector<Monitor> enumerateMonitors() = 0;
    virtual Rectangle64 virtualScreen() = 0;
    // The primary screen's size, the fallback when no monitor is enumerated.
    virtual Rectangle64 primaryScreen() = 0;
    virtual Result<std::unique_ptr<Capturer>> newCapturer(const Monitor& m) = 0;
    // Pointer position in virtual-screen pixels, nullopt when unknown.
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> cursorPos() = 0;
    // The events of one viewer message, injected together and in order (a
    // move and its click stay together); nothing for an empty list.
    virtual void sendInputs(std::span<const InputEvent> events) = 0;
    // Types UTF-8 text (an invalid byte as U+FFFD) as far as it can without
    // waiting, and returns at once: it stops short only when it needs a
    // pause, which it names. The core gives it short pieces.
    virtual TypingProgress typeText(std::string_view utf8) = 0;
    virtual Result<std::unique_ptr<VideoEncoder>> newVideoEncoder(int width, int height, int fps, int bitrate) = 0;
    // The pointer's current shape; nullopt when the platform cannot tell.
    virtual std::optional<CursorShape> cursorShape() { return std::nullopt; }
};

// One message from the relay connection.
struct RelayMessage {
    bool text = false;
    std::string data;
};

// One relay connection (the host's, or a help request's notify connection).
class RelayLink {
public:
    virtual ~RelayLink() = default;
    virtual void setReadLimit(std::size_t bytes) = 0;
    // One whole message; when the peer closed, the error text names its close status.
    virtual Result<RelayMessage> read() = 0;
    virtual Result<void> writeBinary(std::string_view data, std::chrono::milliseconds timeout) = 0;
    // Closes at once without the closing handshake; unblocks read and write.
    virtual void closeNow() = 0;
};

class RelayDialer {
public:
    virtual ~RelayDialer() = default;
    virtual Result<std::unique_ptr<RelayLink>> dial(const std::string& url, std::chrono::milliseconds timeout) = 0;
};

}  // namespace zintra::host
