#pragma once
// XCapturer: grabs one rectangle of the X screen into a top-down BGRX
// buffer (host::Capturer). With MIT-SHM the server writes straight into
// shared memory that bits() shows; without it each grab is a GetImage
// copied into our own buffer. Parts of the rectangle outside the root
// window stay black. With DAMAGE, a rectangle in which nothing was drawn
// since the last grab reports mayHaveChanged() false, a grab reads only the
// block rows drawn into since the last one, and lastGrabChanges() names
// their blocks, and waitForChange() sleeps on the connection until DAMAGE
// reports a drawing inside the area; without it every cycle grabs and
// compares everything. Has its own display connection, used only by the
// thread that grabs; wake() (any thread) goes through an eventfd.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/platform.hpp"
#include "media/block_mask.hpp"
#include "platform/x11/x_connection.hpp"

namespace zintra::platform::x11 {

class SharedMemory;

class XCapturer final : public host::Capturer {
public:
    // area in desktop coordinates; (originX, originY) is the root position
    // of the desktop origin.
    static Result<std::unique_ptr<XCapturer>> create(const char* displayName, const host::Rectangle64& area,
                                                     std::int64_t originX, std::int64_t originY);
    ~XCapturer() override;

    host::Rectangle64 area() const override { return area_; }
    Result<void> grab() override;
    bool mayHaveChanged() override;
    std::span<const std::uint8_t> bits() const override { return bits_; }
    const media::BlockMask* lastGrabChanges() const override { return damage_ ? &lastChanges_ : nullptr; }
    bool waitForChange(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override;
    void waitForWake(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override;
    void wake() override;
    bool signalsChanges() const override { return damage_ != 0 && wakeFd_ >= 0; }

    bool usesSharedMemory() const { return shm_ != nullptr; }
    bool usesDamage() const { return damage_ != 0; }

private:
    XCapturer(XConnection x, const host::Rectangle64& area, const host::Rectangle64& rootArea);
    // Rows [top, bottom) of the area, for each band.
    struct Band {
        std::int64_t top, bottom;
    };
    // Runs of block rows holding a marked block, as pixel rows of the area.
    static std::vector<Band> bandsOf(const media::BlockMask& m, std::int64_t h);
    Result<void> grabShared(const std::vector<Band>& bands);
    Result<void> grabCopied(const std::vector<Band>& bands);
    Result<void> grabCopiedRows(const Band& band, std::int64_t rootW, std::int64_t rootH);
    // Moves what DAMAGE gathered so far into pending_ (one round trip).
    void takeDamage();
    // Whether a DAMAGE event came since the last look.
    bool damageReported();

    XConnection x_;
    const host::Rectangle64 area_;      // desktop coordinates
    const host::Rectangle64 rootArea_;  // the same in root-window pixels
    std::unique_ptr<SharedMemory> shm_;
    std::vector<std::uint8_t> own_;     // the picture when not shared
    std::span<std::uint8_t> bits_;
    int wakeFd_ = -1;  // eventfd written by wake()
    std::uint32_t damage_ = 0;
    std::uint32_t parts_ = 0;        // XFixes region receiving the damage
    media::BlockMask pending_;       // drawn into since the last successful grab
    media::BlockMask lastChanges_;   // what the last successful grab read anew
};

}  // namespace zintra::platform::x11
