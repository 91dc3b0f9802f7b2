#pragma once
// In-memory stand-ins for the platform and the relay, for driving the host
// core without sockets or windows.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/actions.hpp"
#include "host/platform.hpp"
#include "input_event_printer.hpp"

namespace zintra::host::testing {

using namespace std::chrono_literals;

// Busy-waits for about `iterations` loop turns: shifts two racing actions
// against each other by less than a scheduler tick.
inline void spin(int iterations) {
    for (int i = 0; i < iterations; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
}

// One direction of a connection.
class Pipe {
public:
    void push(RelayMessage m);
    // Waits up to `timeout`; nullopt when nothing came or the pipe closed.
    std::optional<RelayMessage> pop(std::chrono::milliseconds timeout);
    void close(std::string reason);
    bool closed() const;
    // Whether a reader waits on it with nothing left to take: it has taken
    // and handled everything pushed so far.
    bool drained() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<RelayMessage> items_;
    std::optional<std::string> closed_;
    int waiting_ = 0;  // readers blocked in FakeLink::read
    friend class FakeLink;
};

// Holds the host's writes on a connection, as a slow link does.
class WriteHold {
public:
    void hold();
    // Lets `writes` more writes through, then holds.
    void holdAfter(int writes);
    void release();
    // Waits until a write is blocked by the hold.
    bool waitBlocked(std::chrono::milliseconds timeout);
    // Blocks the calling writer while held.
    void pass();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
    int passBeforeHold_ = -1;  // -1: no hold planned
    int blocked_ = 0;
};

// The relay's end of one host connection, as the test drives it.
struct RelayEnd {
    std::string url;
    std::shared_ptr<Pipe> toHost = std::make_shared<Pipe>();
    std::shared_ptr<Pipe> fromHost = std::make_shared<Pipe>();
    WriteHold writes;

    void sendText(const std::string& json) { toHost->push({true, json}); }
    void sendBinary(std::vector<std::uint8_t> bytes) { toHost->push({false, std::string(bytes.begin(), bytes.end())}); }
    // The relay closes the connection; the host's read fails with `reason`.
    void close(const std::string& reason) { toHost->close(reason); }
    std::optional<std::vector<std::uint8_t>> nextBinary(std::chrono::milliseconds timeout = 2s);
    // The host's reader has handled every message sent to it and waits for the next.
    bool hostIdle() const { return toHost->drained(); }
};

class FakeLink : public RelayLink {
public:
    explicit FakeLink(std::shared_ptr<RelayEnd> end) : end_(std::move(end)) {}
    void setReadLimit(std::size_t) override {}
    Result<RelayMessage> read() override;
    Result<void> writeBinary(std::string_view data, std::chrono::milliseconds) override;
    void closeNow() override;

private:
    std::shared_ptr<RelayEnd> end_;
};

// Hands out connections (or failures) in the order the test queues them;
// with nothing queued, dialling fails.
class FakeDialer : public RelayDialer {
public:
    Result<std::unique_ptr<RelayLink>> dial(const std::string& url, std::chrono::milliseconds) override;
    void failNext(int count = 1);
    std::shared_ptr<RelayEnd> acceptNext();
    // The connection opened for the n-th accepted dial (0-based), waiting for it.
    std::shared_ptr<RelayEnd> waitConnected(std::size_t n, std::chrono::milliseconds timeout = 3s);
    std::vector<std::string> urls() const;
    std::vector<std::shared_ptr<RelayEnd>> connections() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<RelayEnd>> plan_;  // nullptr: fail
    std::vector<std::shared_ptr<RelayEnd>> connected_;
    std::vector<std::string> urls_;
};

// Records what the window is told, one line per change, like the terminal UI.
class FakeUi : public Ui {
public:
    void showCode(const std::string& code) override { record("code " + code); }
    void showLink(const std::string& link) override { record("link " + link); }
    void setStatus(StatusKind kind, const std::string& text) override;
    void setActive(bool active) override { record(active ? "active 1" : "active 0"); }
    bool askConsent(const std::string& caption, const std::string& question, std::stop_token stop) override;
    void setRequestEnabled(bool enabled) override { record(enabled ? "request 1" : "request 0"); }
    void setSessionTitle(const std::string&) override {}

    // A window that cannot take its question back (a message box): the
    // question stays open until answered, whatever the host asks.
    void keepQuestionsOpen(bool on);
    int openQuestions() const;
    int queuedAnswers() const;
    // The most questions ever open at once.
    int mostOpenAtOnce() const;

    // Consent answers: queued answers are used in order; with none queued the
    // question waits until answer() is called.
    void queueAnswer(bool yes);
    void answer(bool yes);
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout = 3s);
    bool waitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout = 3s);
    // Waits until at least n lines start with prefix.
    bool waitCount(const std::string& prefix, int n, std::chrono::milliseconds timeout = 3s);
    std::vector<std::string> lines() const;
    int count(const std::string& prefix) const;

private:
    void record(std::string line);
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::vector<std::string> lines_;
    std::deque<bool> answers_;
    bool keepOpen_ = false;
    int open_ = 0;
    int mostOpen_ = 0;
};

class FakeClipboard : public Clipboard {
public:
    std::uint32_t changeCount() override;
    std::optional<std::string> readText(std::stop_token stop = {}) override;
    bool writeText(std::string_view utf8) override;
    void userCopies(std::string text);
    // How often the change count was read (the watcher reads it on start).
    int changeCountReads();
    // Reads that last until they are stopped (or this is turned off), as
    // with an owner that never finishes sending.
    void endlessReads(bool on);
    // True once `reads` text reads have started.
    bool waitTextRead(int reads, std::chrono::milliseconds limit);

private:
    std::mutex mu_;
    std::condition_variable_any readStarted_;
    int textReads_ = 0;
    bool endless_ = false;
    std::uint32_t seq_ = 1;
    int reads_ = 0;
    std::optional<std::string> text_;
};

class FakeShell : public Shell {
public:
    bool admin = false;
    std::string exePath = "/opt/zintra/zintra";
    bool isAdmin() override { return admin; }
    std::string executablePath() override { return exePath; }
    std::string computerName() override { return "PC-1"; }
    std::string userName() override { return "alice"; }
    std::string os = "windows";
    std::string osName() override { return os; }
    // Each action is kept as a line; none succeeds.
    bool openLink(const std::string& url) override { return keep("link " + url); }
    bool writeMail(const std::string& subject, const std::string& body) override {
        return keep("mail " + mailtoAddress(subject, body));
    }
    bool relaunchElevated(const std::string& parameters) override {
        return keep("relaunch-elevated " + exePath + " " + parameters);
    }
    bool keep(std::string line) {
        std::lock_guard lock(mu);
        executed.push_back(std::move(line));
        return false;
    }
    std::mutex mu;
    std::vector<std::string> executed;
    [[noreturn]] void exitProcess(int) override { std::abort(); }
};

// One 1920x1080 monitor whose picture changes only when told; records input.
class FakeDesktop : public Desktop {
public:
    std::vector<Monitor> enumerateMonitors() override;
    Rectangle64 virtualScreen() override;
    Rectangle64 primaryScreen() override { return {0, 0, 1920, 1080}; }
    Result<std::unique_ptr<Capturer>> newCapturer(const Monitor& m) override;
    std::optional<std::pair<std::int64_t, std::int64_t>> cursorPos() override;
    void sendInputs(std::span<const InputEvent> events) override;
    // Keeps the text; with a pace set, takes at most that many characters a
    // call and then asks for the pause.
    TypingProgress typeText(std::string_view utf8) override;
    // A stand-in encoder when video is enabled: an IDR access unit with
    // SPS and PPS first, then plain slices.
    Result<std::unique_ptr<VideoEncoder>> newVideoEncoder(int w, int h, int fps, int bitrate) override;
    void enableVideo(bool on);
    // Bit rates the encoders were created with.
    std::vector<int> videoBitrates() const;

    void setMonitors(std::vector<Monitor> monitors);
    void setCursor(std::int64_t x, std::int64_t y);
    // Fills the whole desktop with one colour (B, G, R, X bytes).
    void fill(std::uint32_t bgrx);
    // Paints one rectangle (desktop coordinates) over what is there.
    void paint(Rectangle64 area, std::uint32_t bgrx);
    // Paints a photograph-like picture (smooth shading with grain, no two
    // rows alike) over `area`, shown from row `scroll` of an endless page:
    // the same seed with a larger scroll is that page scrolled up.
    void paintPhoto(Rectangle64 area, std::uint32_t seed, std::int64_t scroll = 0);
    // The desktop's picture now, as capturers grab it (BGRX, top row first).
    std::vector<std::uint8_t> picture(const Rectangle64& area) const;
    // Capturers' waitForChange returns on each drawing (as with DAMAGE);
    // off: only deadlines and wakes end it (a polling platform).
    void signalChanges(bool on);
    void setCursorShape(std::optional<CursorShape> shape);
    std::optional<CursorShape> cursorShape() override;
    // Capturers tell which blocks each grab may have changed: those drawn
    // into since their last grab (as X11 DAMAGE does).
    void hintChanges(bool on);
    std::vector<std::vector<InputEvent>> inputs() const;
    // Typing as a platform with a pause between groups of characters does it.
    void paceTyping(std::size_t characters, std::chrono::milliseconds pause);
    // Every typeText call's text, in order (typed whole in each).
    std::vector<std::string> typedPieces() const;
    std::string typed() const;
    // Capturers say when the picture cannot have changed (as Desktop
    // Duplication can); grabs counts every grab.
    void reportUnchanged(bool on);
    int grabs() const;
    // How often capturers began to wait (for a change or a wake).
    int waits() const;

private:
    friend class FakeCapturer;
    Rectangle64 virtualScreenLocked() const;
    mutable std::mutex mu_;
    std::vector<Monitor> monitors_{Monitor{0, 0, 1920, 1080, true, false}};
    std::pair<std::int64_t, std::int64_t> cursor_{10, 10};
    struct Drawing {
        Rectangle64 area;
        std::uint32_t bgrx;
        bool photo = false;  // bgrx is the seed
        std::int64_t scroll = 0;
    };
    static void draw(const Rectangle64& frame, std::uint32_t background, const std::vector<Drawing>& painted,
                     std::vector<std::uint8_t>& out);
    std::condition_variable_any changed_;
    bool signals_ = true;
    std::optional<CursorShape> shape_;
    std::uint32_t colour_ = 0x00336699;  // the background
    std::vector<Drawing> painted_;       // over the background, in order
    std::vector<Rectangle64> drawn_;     // every area drawn into, in order
    bool hints_ = false;
    std::vector<std::vector<InputEvent>> inputs_;
    std::vector<std::string> typed_;
    std::size_t paceCharacters_ = 0;
    std::chrono::milliseconds pause_{0};
    bool video_ = false;
    bool reportUnchanged_ = false;
    int grabs_ = 0;
    int waits_ = 0;
    std::vector<int> bitrates_;
};

}  // namespace zintra::host::testing
