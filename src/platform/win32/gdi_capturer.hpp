#pragma once
// GdiCapturer: copies one rectangle of the screen into a top-down 32-bit DIB
// section with BitBlt (layered windows included). Made, used and destroyed on
// one thread (the stream's); the pixels are the DIB section's own memory.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <span>

#include "host/platform.hpp"

namespace zintra::platform::win32 {

class GdiCapturer final : public host::Capturer {
public:
    // Errors: "no screen" (an empty rectangle), "CreateDIBSection failed".
    static Result<std::unique_ptr<GdiCapturer>> create(const host::Rectangle64& area);
    ~GdiCapturer() override;
    GdiCapturer(const GdiCapturer&) = delete;
    GdiCapturer& operator=(const GdiCapturer&) = delete;

    host::Rectangle64 area() const override { return area_; }
    // "capture failed (locked screen?)" when BitBlt fails; the pixels then
    // keep the last picture.
    Result<void> grab() override;
    std::span<const std::uint8_t> bits() const override { return bits_; }

private:
    explicit GdiCapturer(const host::Rectangle64& area) : area_(area) {}

    host::Rectangle64 area_;
    HDC screen_ = nullptr;
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    std::span<std::uint8_t> bits_;
};

}  // namespace zintra::platform::win32
