#pragma once
// Readable rectangles in test failure messages.

#include "media/rect.hpp"

#include <ostream>

namespace zintra::media {

inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

}  // namespace zintra::media
