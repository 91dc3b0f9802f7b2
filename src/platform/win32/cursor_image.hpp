#pragma once
// The pointer's look on Windows as RGBA (host::CursorShape): a colour
// cursor's pixels with their alpha (or, without alpha, its AND mask), or a
// monochrome cursor's two masks. Pixels that invert the screen are shown
// black, as they look over text.

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "host/platform.hpp"

namespace zintra::platform::win32 {

// One cursor's image (serial 0); nullopt when Windows cannot say.
std::optional<host::CursorShape> cursorImage(HCURSOR cursor);

// The current cursor, read again only when its handle changes (a handle
// names one shape); a hidden cursor is one transparent pixel.
class CursorReader {
public:
    std::optional<host::CursorShape> current();

private:
    std::mutex mu_;
    HCURSOR handle_ = nullptr;
    bool hidden_ = false, known_ = false;
    std::uint64_t serial_ = 0;
    std::optional<host::CursorShape> shape_;
};

}  // namespace zintra::platform::win32
