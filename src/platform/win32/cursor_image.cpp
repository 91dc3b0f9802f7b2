#include "platform/win32/cursor_image.hpp"

#include <algorithm>
#include <vector>

namespace zintra::platform::win32 {
namespace {

constexpr LONG kLargestCursor = 256;

// The two bitmaps GetIconInfo hands over, deleted when done.
struct IconBitmaps {
    ICONINFO info{};
    ~IconBitmaps() {
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
    }
};

struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ~ScreenDc() {
        if (dc) ReleaseDC(nullptr, dc);
    }
};

// rows x w pixels of a bitmap as 32-bit BGRA words, top row first (a 1-bit
// mask comes out as 0x000000 and 0xFFFFFF); empty when it cannot be read.
std::vector<std::uint32_t> pixelsOf(HDC dc, HBITMAP bitmap, LONG w, LONG rows) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -rows;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(rows));
    if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(rows), px.data(), &bi, DIB_RGB_COLORS) != rows) return {};
    return px;
}

void put(std::vector<std::uint8_t>& rgba, std::size_t i, std::uint32_t bgr, std::uint8_t alpha) {
    rgba[i * 4] = static_cast<std::uint8_t>(bgr >> 16);
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(bgr >> 8);
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(bgr);
    rgba[i * 4 + 3] = alpha;
}

}  // namespace

std::optional<host::CursorShape> cursorImage(HCURSOR cursor) {
    IconBitmaps icon;
    if (!cursor || !GetIconInfo(cursor, &icon.info) || !icon.info.hbmMask) return std::nullopt;
    const bool colour = icon.info.hbmColor != nullptr;
    BITMAP bm{};
    if (GetObjectW(colour ? icon.info.hbmColor : icon.info.hbmMask, sizeof bm, &bm) == 0) return std::nullopt;
    const LONG w = bm.bmWidth, h = colour ? bm.bmHeight : bm.bmHeight / 2;
    if (w <= 0 || h <= 0 || w > kLargestCursor || h > kLargestCursor) return std::nullopt;
    ScreenDc screen;
    if (!screen.dc) return std::nullopt;
    // A colour cursor's mask is h rows (AND); a monochrome one's 2h (AND, then XOR).
    const auto mask = pixelsOf(screen.dc, icon.info.hbmMask, w, colour ? h : 2 * h);
    if (mask.empty()) return std::nullopt;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);

    host::CursorShape shape;
    shape.w = static_cast<int>(w);
    shape.h = static_cast<int>(h);
    shape.hotX = static_cast<int>(std::min<DWORD>(icon.info.xHotspot, static_cast<DWORD>(w - 1)));
    shape.hotY = static_cast<int>(std::min<DWORD>(icon.info.yHotspot, static_cast<DWORD>(h - 1)));
    shape.rgba.assign(count * 4, 0);
    if (colour) {
        const auto pixels = pixelsOf(screen.dc, icon.info.hbmColor, w, h);
        if (pixels.empty()) return std::nullopt;
        bool alpha = false;
        for (const auto p : pixels) alpha = alpha || (p >> 24) != 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t bgr = pixels[i] & 0xFFFFFF;
            if (alpha) {
                put(shape.rgba, i, bgr, static_cast<std::uint8_t>(pixels[i] >> 24));
            } else if ((mask[i] & 0xFFFFFF) == 0) {
                put(shape.rgba, i, bgr, 255);
            } else if (bgr != 0) {
                put(shape.rgba, i, 0, 255);  // inverts the screen
            }
        }
        return shape;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const bool andBit = (mask[i] & 0xFFFFFF) != 0, xorBit = (mask[count + i] & 0xFFFFFF) != 0;
        if (!andBit) {
            put(shape.rgba, i, xorBit ? 0xFFFFFF : 0, 255);
        } else if (xorBit) {
            put(shape.rgba, i, 0, 255);  // inverts the screen
        }
    }
    return shape;
}

std::optional<host::CursorShape> CursorReader::current() {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (!GetCursorInfo(&info)) return std::nullopt;
    const bool hidden = (info.flags & CURSOR_SHOWING) == 0 || info.hCursor == nullptr;
    std::lock_guard lock(mu_);
    if (known_ && hidden == hidden_ && (hidden || info.hCursor == handle_)) return shape_;
    known_ = true;
    hidden_ = hidden;
    handle_ = info.hCursor;
    ++serial_;
    if (hidden) {
        shape_ = host::CursorShape{.w = 1, .h = 1, .hotX = 0, .hotY = 0, .rgba = {0, 0, 0, 0}, .serial = serial_};
    } else {
        shape_ = cursorImage(info.hCursor);
        if (shape_) shape_->serial = serial_;
    }
    return shape_;
}

}  // namespace zintra::platform::win32
