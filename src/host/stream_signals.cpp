#include "host/stream_signals.hpp"

namespace zintra::host {
namespace {

// Wheel messages carry the platform's units: 120 to a notch.
constexpr int kWheelUnit = 120;

// Serial-number order over the 2^32 circle: whether a comes after b.
bool after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

void StreamSignals::setWaker(std::function<void()> waker) {
    std::lock_guard lock(mu_);
    waker_ = std::move(waker);
}

void StreamSignals::notify() {
    // Called under the lock: once setWaker has replaced it, the old waker
    // (a capturer about to be destroyed) is never called again.
    std::lock_guard lock(mu_);
    if (waker_) waker_();
}

void StreamSignals::ack(std::uint32_t seq) {
    {
        std::lock_guard lock(mu_);
        if (!ack_ || after(seq, *ack_)) ack_ = seq;
    }
    notify();
}

void StreamSignals::mouse(std::uint8_t action, std::int64_t x, std::int64_t y, std::int16_t wheel) {
    {
        std::lock_guard lock(mu_);
        hints_.lastInput = clock_.now();
        if (buttonsHeld_ != 0 && lastPointer_) {
            hints_.dragX += x - lastPointer_->first;
            hints_.dragY += y - lastPointer_->second;
        }
        lastPointer_ = {x, y};
        if (action >= 1 && action <= 6) {
            const int bit = 1 << ((action - 1) / 2);
            if (action % 2 == 1) {
                buttonsHeld_ |= bit;
            } else {
                buttonsHeld_ &= ~bit;
            }
        } else if (action == 7) {
            const int steps = wheel / kWheelUnit;
            hints_.wheel += steps != 0 ? steps : (wheel > 0 ? 1 : wheel < 0 ? -1 : 0);
        }
    }
    notify();
}

void StreamSignals::keyboard() {
    {
        std::lock_guard lock(mu_);
        hints_.lastInput = clock_.now();
    }
    notify();
}

std::optional<std::uint32_t> StreamSignals::takeAck() {
    std::lock_guard lock(mu_);
    auto value = ack_;
    ack_.reset();
    return value;
}

InputHints StreamSignals::takeHints() {
    std::lock_guard lock(mu_);
    InputHints taken = hints_;
    hints_ = {};
    return taken;
}

}  // namespace zintra::host
