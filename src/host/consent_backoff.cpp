#include "host/consent_backoff.hpp"

#include <algorithm>

namespace zintra::host {

Clock::Duration consentWaitAfter(int refusals) {
    Clock::Duration wait = kFirstConsentWait;
    for (int i = 1; i < refusals && wait < kLongestConsentWait; ++i) wait *= 2;
    return std::min<Clock::Duration>(wait, kLongestConsentWait);
}

Clock::Duration ConsentBackoff::waitAt(Clock::TimePoint now) const {
    return now < until_ ? until_ - now : Clock::Duration::zero();
}

Clock::Duration ConsentBackoff::refused(Clock::TimePoint now) {
    refusals_ = std::min(refusals_ + 1, 64);
    const Clock::Duration wait = consentWaitAfter(refusals_);
    until_ = now + wait;
    return wait;
}

void ConsentBackoff::accepted() {
    refusals_ = 0;
    until_ = {};
}

std::int64_t wholeSecondsUp(Clock::Duration d) {
    return std::chrono::ceil<std::chrono::seconds>(d).count();
}

}  // namespace zintra::host
