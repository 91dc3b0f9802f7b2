#include "platform/win32/gdi_capturer.hpp"

namespace zintra::platform::win32 {

namespace {

// SRCCOPY | CAPTUREBLT.
constexpr DWORD kCopyWithLayered = 0x40CC0020;

}  // namespace

Result<std::unique_ptr<GdiCapturer>> GdiCapturer::create(const host::Rectangle64& area) {
    if (area.w < 1 || area.h < 1) return Error{"no screen"};
    std::unique_ptr<GdiCapturer> c(new GdiCapturer(area));
    c->screen_ = GetDC(nullptr);
    c->memory_ = CreateCompatibleDC(c->screen_);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(area.w);
    info.bmiHeader.biHeight = -static_cast<LONG>(area.h);  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    c->bitmap_ = CreateDIBSection(c->memory_, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    // The destructor releases whatever was made.
    if (c->bitmap_ == nullptr || pixels == nullptr) return Error{"CreateDIBSection failed"};
    c->old_ = SelectObject(c->memory_, c->bitmap_);
    c->bits_ = {static_cast<std::uint8_t*>(pixels), static_cast<std::size_t>(area.w * area.h * 4)};
    return c;
}

GdiCapturer::~GdiCapturer() {
    if (old_ != nullptr) SelectObject(memory_, old_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (memory_ != nullptr) DeleteDC(memory_);
    if (screen_ != nullptr) ReleaseDC(nullptr, screen_);
}

Result<void> GdiCapturer::grab() {
    if (BitBlt(memory_, 0, 0, static_cast<int>(area_.w), static_cast<int>(area_.h), screen_,
               static_cast<int>(area_.x), static_cast<int>(area_.y), kCopyWithLayered) == 0) {
        return Error{"capture failed (locked screen?)"};
    }
    return {};
}

}  // namespace zintra::platform::win32
