#pragma once
// How long the invitation stays quiet after the user refused: no question is
// asked until the wait has passed. 10 s after the first refusal, twice as long
// after each further one, 5 minutes at most; a yes starts the count afresh.
//
// One per process: whoever holds the link or the code can pair again at will
// (a new pairing, a new connection), so the wait belongs to the invitation,
// not to a pairing. Pure: the caller gives the time and keeps the lock.

#include <chrono>
#include <cstdint>

#include "host/clock.hpp"

namespace zintra::host {

inline constexpr std::chrono::seconds kFirstConsentWait{10};
inline constexpr std::chrono::minutes kLongestConsentWait{5};

// The wait that follows the n-th refusal in a row (n >= 1).
Clock::Duration consentWaitAfter(int refusals);

class ConsentBackoff {
public:
    // Zero when a question may be asked at `now`, else the time left.
    Clock::Duration waitAt(Clock::TimePoint now) const;
    // The user said no at `now`: returns the wait that starts.
    Clock::Duration refused(Clock::TimePoint now);
    // The user said yes.
    void accepted();

private:
    int refusals_ = 0;
    Clock::TimePoint until_{};
};

// Whole seconds, rounded up, as the viewer is told them.
std::int64_t wholeSecondsUp(Clock::Duration d);

}  // namespace zintra::host
