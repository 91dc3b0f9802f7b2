#pragma once
// A rectangle inside one captured frame, in pixels from its top-left corner.

#include <cstdint>

namespace zintra::media {

struct Rect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace zintra::media
