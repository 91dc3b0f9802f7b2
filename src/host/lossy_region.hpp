#pragma once
// Which parts of the viewer's picture were sent lossy (JPEG, video) and when
// each last changed, on the 64x64 block grid: each block keeps the bounding
// box of its lossy pixels. Lossy parts that rest long enough are due to be
// sent again losslessly. Conservative: a block counts as exact only once an
// exact update covered its whole lossy box.

#include <cstdint>
#include <optional>
#include <vector>

#include "host/clock.hpp"
#include "media/rect.hpp"

namespace zintra::host {

class LossyRegion {
public:
    // A picture of w x h, all exact (as after a reset that resends everything exactly).
    void reset(std::int64_t w, std::int64_t h);

    // Something in r changed at `now` (whatever it was sent as).
    void changed(const media::Rect& r, Clock::TimePoint now);
    void sentLossy(const media::Rect& r);
    void sentExact(const media::Rect& r);
    // Whether any lossy pixel lies in r.
    bool anyLossy(const media::Rect& r) const;
    bool empty() const;

    // When the earliest lossy block will have rested `rest`; nullopt when none is lossy.
    std::optional<Clock::TimePoint> restingAt(Clock::Duration rest) const;
    // The lossy parts that have rested `rest` by `now`: per block row, runs of
    // neighbouring due blocks joined into one rectangle, top to bottom.
    std::vector<media::Rect> due(Clock::TimePoint now, Clock::Duration rest) const;

private:
    struct Block {
        media::Rect lossy;  // w == 0: exact
        Clock::TimePoint lastChange{};
    };
    template <typename Fn>
    void forBlocks(const media::Rect& r, Fn&& fn);

    std::int64_t w_ = 0, h_ = 0, columns_ = 0, rows_ = 0;
    std::vector<Block> blocks_;
};

}  // namespace zintra::host
