/*
 * Test doubles that stand in for the relay, window, clipboard and desktop around a host. Each
 * RelayEnd joins two Pipe queues: FakeLink reads the host's input from toHost and writes the
 * host's output to fromHost, and a WriteHold can stall those writes. FakeDialer hands each dial
 * the next planned end, so a test plans ends before the loop dials. FakeUi keeps every status,
 * code, consent and answer as text lines for tests to inspect. FakeCapturer renders the
 * FakeDesktop's fill and paintings and reports changed areas, while FakeDesktop records grabs,
 * input batches and typed text under one mutex.
 */
#include "fakes.hpp"

#include <algorithm>

#include "host/text_typing.hpp"

namespace zintra::host::testing {

// A push after close is dropped; waiters are notified outside the lock.
void Pipe::push(RelayMessage m) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        items_.push_back(std::move(m));
    }
    cv_.notify_all();
}

// Waits until an item arrives, the pipe closes or the timeout passes; items queued before a close
// are still returned, and nullopt means timeout or closed and empty.
std::optional<RelayMessage> Pipe::pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    auto m = std::move(items_.front());
    items_.pop_front();
    return m;
}

// Only the first reason is kept; later closes only notify.
void Pipe::close(std::string reason) {
    {
        std::lock_guard lock(mu_);
        if (!closed_) closed_ = std::move(reason);
    }
    cv_.notify_all();
}

bool Pipe::closed() const {
    std::lock_guard lock(mu_);
    return closed_.has_value();
}

bool Pipe::drained() const {
    std::lock_guard lock(mu_);
    // True only while a reader is blocked in FakeLink::read and nothing is queued, meaning the
    // host has taken every message.
    return waiting_ > 0 && items_.empty();
}

std::optional<std::vector<std::uint8_t>> RelayEnd::nextBinary(std::chrono::milliseconds timeout) {
    auto m = fromHost->pop(timeout);
    if (!m) return std::nullopt;
    return std::vector<std::uint8_t>(m->data.begin(), m->data.end());
}

// Uses the pipe's lock and queue directly so it can count itself in waiting_; after the items run
// out on a closed pipe, the close reason is returned as the error.
Result<RelayMessage> FakeLink::read() {
    Pipe& in = *end_->toHost;
    std::unique_lock lock(in.mu_);
    ++in.waiting_;
    in.cv_.wait(lock, [&] { return !in.items_.empty() || in.closed_; });
    --in.waiting_;
    if (!in.items_.empty()) {
        auto m = std::move(in.items_.front());
        in.items_.pop_front();
        return m;
    }
    return makeError(*in.closed_);
}

void WriteHold::hold() {
    std::lock_guard lock(mu_);
    held_ = true;
}

// passBeforeHold_ is post-decremented in pass(), so holdAfter(2) lets two writes through and
// blocks the third; release() resets it to -1, which turns counting off.
void WriteHold::holdAfter(int writes) {
    std::lock_guard lock(mu_);
    passBeforeHold_ = writes;
}

void WriteHold::release() {
    {
        std::lock_guard lock(mu_);
        held_ = false;
        passBeforeHold_ = -1;
    }
    cv_.notify_all();
}

// Lets a test wait until some write is stuck in pass().
bool WriteHold::waitBlocked(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return blocked_ > 0; });
}

// Each blocked writer raises blocked_ and notifies waitBlocked before sleeping until release().
void WriteHold::pass() {
    std::unique_lock lock(mu_);
    if (passBeforeHold_ >= 0 && passBeforeHold_-- == 0) held_ = true;
    if (!held_) return;
    ++blocked_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    --blocked_;
}

Result<void> FakeLink::writeBinary(std::string_view data, std::chrono::milliseconds) {
    // The hold is passed before the closed check, so a held write can report "closed" once it is
    // released.
    end_->writes.pass();
    if (end_->fromHost->closed()) return makeError("closed");
    end_->fromHost->push({false, std::string(data)});
    return {};
}

void FakeLink::closeNow() {
    // The host's reader gets the "use of closed network connection" reason and writes fail with
    // "closed".
    end_->toHost->close("use of closed network connection");
    end_->fromHost->close("closed");
}

// Every URL is recorded; an empty plan or a planned nullptr from failNext makes the dial fail, and
// each success is appended to connected_, whose index waitConnected(n) uses.
Result<std::unique_ptr<RelayLink>> FakeDialer::dial(const std::string& url, std::chrono::milliseconds) {
    std::shared_ptr<RelayEnd> end;
    {
        std::lock_guard lock(mu_);
        urls_.push_back(url);
        if (!plan_.empty()) {
            end = plan_.front();
            plan_.pop_front();
        }
        if (end) {
            end->url = url;
            connected_.push_back(end);
        }
    }
    cv_.notify_all();
    if (!end) return makeError("dial failed");
    return std::unique_ptr<RelayLink>(std::make_unique<FakeLink>(end));
}

void FakeDialer::failNext(int count) {
    std::lock_guard lock(mu_);
    for (int i = 0; i < count; ++i) plan_.push_back(nullptr);
}

// The end is returned before any dial, so a test can prepare it in advance.
std::shared_ptr<RelayEnd> FakeDialer::acceptNext() {
    auto end = std::make_shared<RelayEnd>();
    std::lock_guard lock(mu_);
    plan_.push_back(end);
    return end;
}

std::shared_ptr<RelayEnd> FakeDialer::waitConnected(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // Returns nullptr if fewer than n+1 dials succeeded within the timeout.
    if (!cv_.wait_for(lock, timeout, [&] { return connected_.size() > n; })) return nullptr;
    return connected_[n];
}

std::vector<std::string> FakeDialer::urls() const {
    std::lock_guard lock(mu_);
    return urls_;
}

std::vector<std::shared_ptr<RelayEnd>> FakeDialer::connections() const {
    std::lock_guard lock(mu_);
    return connected_;
}

void FakeUi::setStatus(StatusKind kind, const std::string& text) {
    record("status " + std::to_string(static_cast<int>(kind)) + " " + text);
}

// Each question raises open_ and mostOpen_. With keepOpen_ it waits, ignoring the stop token,
// until an answer or keepQuestionsOpen(false); otherwise a stop can end the wait. No answer yields
// false and no answer line.
bool FakeUi::askConsent(const std::string&, const std::string& question, std::stop_token stop) {
    std::unique_lock lock(mu_);
    lines_.push_back("consent " + question);
    mostOpen_ = std::max(mostOpen_, ++open_);
    cv_.notify_all();
    if (keepOpen_) {
        cv_.wait(lock, [&] { return !answers_.empty() || !keepOpen_; });
    } else {
        cv_.wait(lock, stop, [&] { return !answers_.empty(); });
    }
    --open_;
    cv_.notify_all();
    if (answers_.empty()) return false;
    // Answers are taken first in, first out by whichever question waits next, so an answer queued
    // before its question is used by it.
    bool yes = answers_.front();
    answers_.pop_front();
    // Which question took which answer (an answer may come before its question).
    lines_.push_back(std::string(yes ? "answer 1 " : "answer 0 ") + question);
    return yes;
}

void FakeUi::keepQuestionsOpen(bool on) {
    {
        std::lock_guard lock(mu_);
        keepOpen_ = on;
    }
    cv_.notify_all();
}

int FakeUi::openQuestions() const {
    std::lock_guard lock(mu_);
    return open_;
}

int FakeUi::queuedAnswers() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(answers_.size());
}

int FakeUi::mostOpenAtOnce() const {
    std::lock_guard lock(mu_);
    return mostOpen_;
}

void FakeUi::queueAnswer(bool yes) {
    std::lock_guard lock(mu_);
    answers_.push_back(yes);
    cv_.notify_all();
}

void FakeUi::answer(bool yes) { queueAnswer(yes); }

void FakeUi::record(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
}

bool FakeUi::waitFor(const std::string& line, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

bool FakeUi::waitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    });
}

bool FakeUi::waitCount(const std::string& prefix, int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
        return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); }) >= n;
    });
}

std::vector<std::string> FakeUi::lines() const {
    std::lock_guard lock(mu_);
    return lines_;
}

int FakeUi::count(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.starts_with(prefix); }));
}

// Each read is counted; seq_ changes on every write, from the host or from the user.
std::uint32_t FakeClipboard::changeCount() {
    std::lock_guard lock(mu_);
    ++reads_;
    return seq_;
}

int FakeClipboard::changeCountReads() {
    std::lock_guard lock(mu_);
    return reads_;
}

std::optional<std::string> FakeClipboard::readText(std::stop_token stop) {
    std::unique_lock lock(mu_);
    ++textReads_;
    readStarted_.notify_all();
    // While endless_ is on, a read blocks until it is turned off or stop is requested, and then
    // returns the text as it stands.
    readStarted_.wait(lock, stop, [&] { return !endless_; });
    return text_;
}

void FakeClipboard::endlessReads(bool on) {
    {
        std::lock_guard lock(mu_);
        endless_ = on;
    }
    readStarted_.notify_all();
}

bool FakeClipboard::waitTextRead(int reads, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return readStarted_.wait_for(lock, limit, [&] { return textReads_ >= reads; });
}

bool FakeClipboard::writeText(std::string_view utf8) {
    std::lock_guard lock(mu_);
    text_ = std::string(utf8);
    ++seq_;
    return true;
}

// Same effect as a host write but without a notify, standing for a copy made in another program.
void FakeClipboard::userCopies(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    ++seq_;
}

class FakeCapturer : public Capturer {
public:
    FakeCapturer(FakeDesktop& desktop, Rectangle64 area)
        : desktop_(desktop), area_(area), bits_(static_cast<std::size_t>(area.w * area.h * 4)), changes_(area.w, area.h) {}
    Rectangle64 area() const override { return area_; }
    // Copies the desktop's state and counts the grab under its lock, then renders outside it. The
    // first grab marks the whole area changed; later ones add each drawn_ entry since the previous
    // grab, shifted to the capturer's origin.
    Result<void> grab() override {
        std::uint32_t colour;
        std::vector<FakeDesktop::Drawing> painted;
        bool hints;
        {
            std::lock_guard lock(desktop_.mu_);
            colour = desktop_.colour_;
            painted = desktop_.painted_;
            hints = desktop_.hints_;
            ++desktop_.grabs_;
            changes_.clear();
            if (!grabbedUpTo_) changes_.addAll();
            for (std::size_t i = grabbedUpTo_.value_or(desktop_.drawn_.size()); i < desktop_.drawn_.size(); ++i) {
                const Rectangle64& d = desktop_.drawn_[i];
                changes_.add(media::Rect{d.x - area_.x, d.y - area_.y, d.w, d.h});
            }
            grabbedUpTo_ = desktop_.drawn_.size();
        }
        hinted_ = hints;
        FakeDesktop::draw(area_, colour, painted, bits_);
        return {};
    }
    std::span<const std::uint8_t> bits() const override { return bits_; }
    bool mayHaveChanged() override {
        std::lock_guard lock(desktop_.mu_);
        // With reportUnchanged off this is always true; with it on, only if nothing was drawn
        // since the last grab.
        return !desktop_.reportUnchanged_ || !grabbedUpTo_ || *grabbedUpTo_ != desktop_.drawn_.size();
    }
    // A change mask is offered only when hints were on at the last grab.
    const media::BlockMask* lastGrabChanges() const override { return hinted_ ? &changes_ : nullptr; }

    // Without signals it falls back to the base wait; with signals it waits on changed_ until a
    // wake, a new drawing, the deadline or stop, and returns only whether something was drawn.
    bool waitForChange(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override {
        std::unique_lock lock(desktop_.mu_);
        ++desktop_.waits_;
        if (!desktop_.signals_) {
            lock.unlock();
            return Capturer::waitForChange(deadline, stop);
        }
        const auto drawnSince = [&] { return !grabbedUpTo_ || *grabbedUpTo_ != desktop_.drawn_.size(); };
        desktop_.changed_.wait_until(lock, stop, deadline, [&] { return woken_ || drawnSince(); });
        woken_ = false;
        return drawnSince();
    }
    void waitForWake(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override {
        std::unique_lock lock(desktop_.mu_);
        ++desktop_.waits_;
        if (!desktop_.signals_) {
            lock.unlock();
            Capturer::waitForWake(deadline, stop);
            return;
        }
        desktop_.changed_.wait_until(lock, stop, deadline, [&] { return woken_; });
        woken_ = false;
    }
    void wake() override {
        {
            std::lock_guard lock(desktop_.mu_);
            woken_ = true;
        }
        desktop_.changed_.notify_all();
        // The flag wakes waits on the desktop's signal; the base wake covers the fallback wait.
        Capturer::wake();
    }
    bool signalsChanges() const override {
        std::lock_guard lock(desktop_.mu_);
        return desktop_.signals_;
    }

private:
    FakeDesktop& desktop_;
    Rectangle64 area_;
    std::vector<std::uint8_t> bits_;
    std::optional<std::size_t> grabbedUpTo_;  // entries of drawn_ the last grab saw
    media::BlockMask changes_;
    bool hinted_ = false;
    bool woken_ = false;  // under the desktop's lock
};

namespace {

// A smooth shading with grain, different in every row of the page.
std::uint32_t photoPixel(std::uint32_t seed, std::int64_t x, std::int64_t pageY) {
    // x, the page row and the seed are mixed into h; the low 5 bits become grain, and the top 5
    // bits add to red.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(pageY) * 0x85EBCA77u ^ seed;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    const std::uint32_t grain = h & 0x1F;
    // Each channel is half of an 8-bit gradient plus at most 31, so at most 158 and always one
    // byte, leaving the top byte 0 when packed as blue, green, red.
    const auto b = static_cast<std::uint32_t>((x * 3 + pageY) & 0xFF) / 2 + grain;
    const auto g = static_cast<std::uint32_t>((pageY * 5 + (seed & 0xFF)) & 0xFF) / 2 + (grain ^ 7);
    const auto r = static_cast<std::uint32_t>((x + pageY * 2 + (seed >> 8)) & 0xFF) / 2 + (h >> 27);
    return b | (g << 8) | (r << 16);
}

}  // namespace

// The background goes first, then each painting in order, so later ones cover earlier ones; each
// is clipped to the frame, and pixels are written as four bytes, lowest first.
void FakeDesktop::draw(const Rectangle64& frame, std::uint32_t background, const std::vector<Drawing>& painted,
                       std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(frame.w * frame.h * 4));
    auto put = [&](const Drawing& d) {
        const Rectangle64& r = d.area;
        const std::int64_t x0 = std::max(r.x, frame.x) - frame.x, x1 = std::min(r.x + r.w, frame.x + frame.w) - frame.x;
        const std::int64_t y0 = std::max(r.y, frame.y) - frame.y, y1 = std::min(r.y + r.h, frame.y + frame.h) - frame.y;
        for (std::int64_t y = y0; y < y1; ++y) {
            for (std::int64_t x = x0; x < x1; ++x) {
                const std::uint32_t v =
                    d.photo ? photoPixel(d.bgrx, x + frame.x - r.x, y + frame.y - r.y + d.scroll) : d.bgrx;
                const auto at = static_cast<std::size_t>((y * frame.w + x) * 4);
                for (int b = 0; b < 4; ++b) out[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
            }
        }
    };
    put({frame, background});
    for (const auto& p : painted) put(p);
}

std::vector<std::uint8_t> FakeDesktop::picture(const Rectangle64& area) const {
    std::lock_guard lock(mu_);
    std::vector<std::uint8_t> out;
    draw(area, colour_, painted_, out);
    return out;
}

void FakeDesktop::paintPhoto(Rectangle64 area, std::uint32_t seed, std::int64_t scroll) {
    {
        std::lock_guard lock(mu_);
        painted_.push_back({area, seed, true, scroll});
        drawn_.push_back(area);
    }
    changed_.notify_all();
}

void FakeDesktop::signalChanges(bool on) {
    {
        std::lock_guard lock(mu_);
        signals_ = on;
    }
    changed_.notify_all();
}

void FakeDesktop::setCursorShape(std::optional<CursorShape> shape) {
    std::lock_guard lock(mu_);
    shape_ = std::move(shape);
}

std::optional<CursorShape> FakeDesktop::cursorShape() {
    std::lock_guard lock(mu_);
    return shape_;
}

class FakeVideoEncoder : public VideoEncoder {
public:
    // Sizes are rounded down to even, so 1921 by 1081 becomes 1920 by 1080.
    FakeVideoEncoder(int w, int h) : w_(w & ~1), h_(h & ~1) {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    // The frame's content is ignored: the first call returns one fixed packet and every later call
    // a shorter fixed one.
    Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t>, std::int64_t) override {
        if (frames_++ == 0) return std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0x11,
                                                             0, 0, 0, 1, 0x68, 0x22, 0, 0, 1, 0x65, 0x33};
        return std::vector<std::uint8_t>{0, 0, 0, 1, 0x41, 0x44};
    }

private:
    int w_, h_, frames_ = 0;
};

Result<std::unique_ptr<VideoEncoder>> FakeDesktop::newVideoEncoder(int w, int h, int, int bitrate) {
    std::lock_guard lock(mu_);
    // Fails until enableVideo(true); each encoder made records its bitrate.
    if (!video_) return makeError("no video encoder");
    bitrates_.push_back(bitrate);
    return std::unique_ptr<VideoEncoder>(std::make_unique<FakeVideoEncoder>(w, h));
}

void FakeDesktop::reportUnchanged(bool on) {
    std::lock_guard lock(mu_);
    reportUnchanged_ = on;
}

int FakeDesktop::waits() const {
    std::lock_guard lock(mu_);
    return waits_;
}

int FakeDesktop::grabs() const {
    std::lock_guard lock(mu_);
    return grabs_;
}

void FakeDesktop::enableVideo(bool on) {
    std::lock_guard lock(mu_);
    video_ = on;
}

std::vector<int> FakeDesktop::videoBitrates() const {
    std::lock_guard lock(mu_);
    return bitrates_;
}

std::vector<Monitor> FakeDesktop::enumerateMonitors() {
    std::lock_guard lock(mu_);
    return monitors_;
}

Rectangle64 FakeDesktop::virtualScreen() {
    std::lock_guard lock(mu_);
    return virtualScreenLocked();
}

// The bounding box of all monitors, or all zeros with none; monitors (0,0,1920,1080) and
// (1920,-200,1280,1024) give {0,-200,3200,1280}.
Rectangle64 FakeDesktop::virtualScreenLocked() const {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool first = true;
    for (const auto& m : monitors_) {
        if (first || m.X < x0) x0 = m.X;
        if (first || m.Y < y0) y0 = m.Y;
        if (first || m.X + m.W > x1) x1 = m.X + m.W;
        if (first || m.Y + m.H > y1) y1 = m.Y + m.H;
        first = false;
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Result<std::unique_ptr<Capturer>> FakeDesktop::newCapturer(const Monitor& m) {
    // A monitor with a zero or negative size cannot be captured.
    if (m.W < 1 || m.H < 1) return makeError("no screen");
    return std::unique_ptr<Capturer>(std::make_unique<FakeCapturer>(*this, Rectangle64{m.X, m.Y, m.W, m.H}));
}

std::optional<std::pair<std::int64_t, std::int64_t>> FakeDesktop::cursorPos() {
    std::lock_guard lock(mu_);
    return cursor_;
}

void FakeDesktop::sendInputs(std::span<const InputEvent> events) {
    // An empty batch is not recorded; every other call adds one entry to inputs_.
    if (events.empty()) return;
    std::lock_guard lock(mu_);
    inputs_.emplace_back(events.begin(), events.end());
}

TypingProgress FakeDesktop::typeText(std::string_view utf8) {
    std::lock_guard lock(mu_);
    TypingProgress progress{utf8.size(), {}};
    // With pacing off everything counts as typed; otherwise only the prefix prefixOfCharacters
    // gives for paceCharacters_, with the pause set when text remains. Only the typed part is
    // recorded.
    if (paceCharacters_ != 0) {
        progress.typed = prefixOfCharacters(utf8, paceCharacters_);
        if (progress.typed < utf8.size()) progress.wait = pause_;
    }
    typed_.emplace_back(utf8.substr(0, progress.typed));
    return progress;
}

void FakeDesktop::paceTyping(std::size_t characters, std::chrono::milliseconds pause) {
    std::lock_guard lock(mu_);
    paceCharacters_ = characters;
    pause_ = pause;
}

std::vector<std::string> FakeDesktop::typedPieces() const {
    std::lock_guard lock(mu_);
    return typed_;
}

std::string FakeDesktop::typed() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& piece : typed_) all += piece;
    return all;
}

void FakeDesktop::setMonitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
}

void FakeDesktop::setCursor(std::int64_t x, std::int64_t y) {
    std::lock_guard lock(mu_);
    cursor_ = {x, y};
}

// Fill replaces all paintings and marks the whole virtual screen drawn, so every capturer sees a
// change.
void FakeDesktop::fill(std::uint32_t bgrx) {
    {
        std::lock_guard lock(mu_);
        colour_ = bgrx;
        painted_.clear();
        drawn_.push_back(virtualScreenLocked());
    }
    changed_.notify_all();
}

void FakeDesktop::paint(Rectangle64 area, std::uint32_t bgrx) {
    {
        std::lock_guard lock(mu_);
        painted_.push_back({area, bgrx});
        // drawn_ is what capturers compare against to build their change masks and to decide
        // whether anything changed.
        drawn_.push_back(area);
    }
    changed_.notify_all();
}

void FakeDesktop::hintChanges(bool on) {
    std::lock_guard lock(mu_);
    hints_ = on;
}

std::vector<std::vector<InputEvent>> FakeDesktop::inputs() const {
    std::lock_guard lock(mu_);
    return inputs_;
}

}  // namespace zintra::host::testing
