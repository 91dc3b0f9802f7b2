#include "platform/x11/x_capturer.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <unistd.h>

#include "media/block_grid.hpp"
#include <cstring>

namespace zintra::platform::x11 {

// A System V shared memory segment attached here and on the X server. The
// segment is marked for removal once both sides hold it, so it cannot leak.
class SharedMemory {
public:
    static std::unique_ptr<SharedMemory> attach(xcb_connection_t* c, std::size_t bytes) {
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return nullptr;
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        auto m = std::unique_ptr<SharedMemory>(new SharedMemory(c, static_cast<std::uint8_t*>(addr), bytes));
        m->seg_ = xcb_generate_id(c);
        Reply<xcb_generic_error_t> err(xcb_request_check(c, xcb_shm_attach_checked(c, m->seg_, id, 0)));
        shmctl(id, IPC_RMID, nullptr);
        if (err || xcb_connection_has_error(c)) {
            m->seg_ = 0;
            return nullptr;
        }
        return m;
    }
    ~SharedMemory() {
        if (seg_) {
            xcb_shm_detach(c_, seg_);
            xcb_flush(c_);
        }
        shmdt(addr_);
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    std::uint32_t segment() const { return seg_; }
    std::span<std::uint8_t> bytes() const { return {addr_, size_}; }

private:
    SharedMemory(xcb_connection_t* c, std::uint8_t* addr, std::size_t size) : c_(c), addr_(addr), size_(size) {}
    xcb_connection_t* c_;
    std::uint8_t* addr_;
    std::size_t size_;
    std::uint32_t seg_ = 0;
};

namespace {

constexpr std::int64_t kMaxSide = 16384;

// Only the usual true-colour layout: 32 bits per pixel, blue in the low
// byte, least significant byte first, which is BGRX in memory.
bool bgrxScreen(const XConnection& x) {
    const xcb_setup_t* setup = xcb_get_setup(x.get());
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    const std::uint8_t depth = x.screen().root_depth;
    if (depth != 24 && depth != 32) return false;
    bool bpp32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth) bpp32 = f.data->bits_per_pixel == 32;
    if (!bpp32) return false;
    for (auto d = xcb_screen_allowed_depths_iterator(&x.screen()); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == x.screen().root_visual)
                return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
    return false;
}

}  // namespace

std::vector<XCapturer::Band> XCapturer::bandsOf(const media::BlockMask& m, std::int64_t h) {
    std::vector<XCapturer::Band> bands;
    for (std::int64_t row = 0; row < m.rows(); ++row) {
        if (!m.rowHasAny(row)) continue;
        const std::int64_t top = row * media::kBlockSize, bottom = std::min(h, top + media::kBlockSize);
        if (!bands.empty() && bands.back().bottom == top) {
            bands.back().bottom = bottom;
        } else {
            bands.push_back({top, bottom});
        }
    }
    return bands;
}

XCapturer::XCapturer(XConnection x, const host::Rectangle64& area, const host::Rectangle64& rootArea)
    : x_(std::move(x)), area_(area), rootArea_(rootArea) {}

XCapturer::~XCapturer() {
    if (damage_) xcb_damage_destroy(x_.get(), damage_);
    if (parts_) xcb_xfixes_destroy_region(x_.get(), parts_);
    shm_.reset();
    xcb_flush(x_.get());
    if (wakeFd_ >= 0) close(wakeFd_);
}

Result<std::unique_ptr<XCapturer>> XCapturer::create(const char* displayName, const host::Rectangle64& area,
                                                     std::int64_t originX, std::int64_t originY) {
    if (area.w < 1 || area.h < 1) return makeError("no screen");
    if (area.w > kMaxSide || area.h > kMaxSide) return makeError("screen too large");
    auto x = XConnection::open(displayName, ExtensionWish{.shm = true, .damage = true});
    if (!x) return x.error();
    if (!bgrxScreen(*x)) return makeError("unsupported pixel format");
    const host::Rectangle64 rootArea{area.x + originX, area.y + originY, area.w, area.h};
    auto c = std::unique_ptr<XCapturer>(new XCapturer(std::move(*x), area, rootArea));
    const std::size_t bytes = static_cast<std::size_t>(area.w * area.h * 4);

    auto rootSize = c->x_.rootSize();
    if (!rootSize) return rootSize.error();
    const bool inside = rootArea.x >= 0 && rootArea.y >= 0 && rootArea.x + rootArea.w <= rootSize->first &&
                        rootArea.y + rootArea.h <= rootSize->second;
    if (c->x_.extensions().shm && inside) c->shm_ = SharedMemory::attach(c->x_.get(), bytes);
    if (c->shm_) {
        c->bits_ = c->shm_->bytes();
    } else {
        c->own_.assign(bytes, 0);
        c->bits_ = c->own_;
    }
    c->pending_ = media::BlockMask(area.w, area.h);
    c->pending_.addAll();  // the first grab reads everything
    c->lastChanges_ = media::BlockMask(area.w, area.h);
    if (c->x_.extensions().damage) {
        // One event when the damage turns non-empty; the rectangles are
        // fetched as a region when needed.
        xcb_connection_t* conn = c->x_.get();
        c->parts_ = xcb_generate_id(conn);
        xcb_xfixes_create_region(conn, c->parts_, 0, nullptr);
        c->damage_ = xcb_generate_id(conn);
        xcb_damage_create(conn, c->damage_, c->x_.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(conn);
        c->wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    return c;
}

bool XCapturer::damageReported() {
    bool reported = false;
    while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(x_.get())}) {
        if ((e->response_type & 0x7f) == x_.extensions().damageEventBase + XCB_DAMAGE_NOTIFY) reported = true;
    }
    return reported;
}

void XCapturer::takeDamage() {
    xcb_connection_t* c = x_.get();
    // Everything drawn before this request is in the region and the damage
    // starts empty again: what is drawn after it is reported anew.
    xcb_damage_subtract(c, damage_, XCB_NONE, parts_);
    Reply<xcb_xfixes_fetch_region_reply_t> r(xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, parts_), nullptr));
    if (!r) {
        pending_.addAll();
        return;
    }
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(r.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(r.get());
    for (int i = 0; i < count; ++i) {
        pending_.add(media::Rect{rects[i].x - rootArea_.x, rects[i].y - rootArea_.y, rects[i].width, rects[i].height});
    }
}

bool XCapturer::mayHaveChanged() {
    if (!damage_ || x_.broken()) return true;
    // Only damage inside the area counts: the region tells where it was.
    if (damageReported()) takeDamage();
    return !pending_.empty();
}

bool XCapturer::waitForChange(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    if (!signalsChanges() || x_.broken()) return host::Capturer::waitForChange(deadline, stop);
    // The longest single poll: a stop is noticed within it.
    constexpr auto kSlice = std::chrono::milliseconds(50);
    xcb_connection_t* c = x_.get();
    for (;;) {
        std::uint64_t count = 0;
        if (read(wakeFd_, &count, sizeof count) == sizeof count) return false;
        // Events already queued (also those read while awaiting a reply)
        // never show on the socket: take them all before polling it.
        for (;;) {
            const bool reported = damageReported();
            if (reported) takeDamage();
            if (!pending_.empty()) return true;
            if (!reported) break;
        }
        if (x_.broken()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (stop.stop_requested() || now >= deadline) return false;
        const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kSlice);
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(slice).count();
        (void)poll(fds, 2, static_cast<int>(ms));
    }
}

void XCapturer::waitForWake(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    if (wakeFd_ < 0) {
        host::Capturer::waitForWake(deadline, stop);
        return;
    }
    constexpr auto kSlice = std::chrono::milliseconds(50);
    for (;;) {
        std::uint64_t count = 0;
        if (read(wakeFd_, &count, sizeof count) == sizeof count) return;
        const auto now = std::chrono::steady_clock::now();
        if (stop.stop_requested() || now >= deadline) return;
        const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kSlice);
        pollfd fd{wakeFd_, POLLIN, 0};
        (void)poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    }
}

void XCapturer::wake() {
    if (wakeFd_ < 0) {
        host::Capturer::wake();
        return;
    }
    const std::uint64_t one = 1;
    (void)write(wakeFd_, &one, sizeof one);
}

Result<void> XCapturer::grab() {
    if (x_.broken()) return makeError("display gone");
    if (damage_) {
        // Taken before the picture is read: whatever is drawn from now on
        // is reported again and read by a later grab.
        (void)damageReported();
        takeDamage();
    } else {
        pending_.addAll();
    }
    const auto bands = bandsOf(pending_, area_.h);
    auto r = shm_ ? grabShared(bands) : grabCopied(bands);
    if (!r) return r;  // pending_ keeps every block not yet read for sure
    std::swap(lastChanges_, pending_);
    pending_.clear();
    return {};
}

Result<void> XCapturer::grabShared(const std::vector<Band>& bands) {
    xcb_connection_t* c = x_.get();
    // Whole rows land at their place in the frame: one request per band,
    // all sent before the first reply is awaited.
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    cookies.reserve(bands.size());
    for (const Band& b : bands) {
        cookies.push_back(xcb_shm_get_image(
            c, x_.root(), static_cast<std::int16_t>(rootArea_.x), static_cast<std::int16_t>(rootArea_.y + b.top),
            static_cast<std::uint16_t>(rootArea_.w), static_cast<std::uint16_t>(b.bottom - b.top), ~0u,
            XCB_IMAGE_FORMAT_Z_PIXMAP, shm_->segment(), static_cast<std::uint32_t>(b.top * rootArea_.w * 4)));
    }
    bool ok = true;
    for (const auto& cookie : cookies) {
        Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(c, cookie, nullptr));
        ok = ok && r != nullptr;
    }
    if (!ok) return makeError("capture failed");
    return {};
}

Result<void> XCapturer::grabCopied(const std::vector<Band>& bands) {
    auto rootSize = x_.rootSize();
    if (!rootSize) return rootSize.error();
    for (const Band& b : bands) {
        if (auto r = grabCopiedRows(b, rootSize->first, rootSize->second); !r) return r;
    }
    return {};
}

Result<void> XCapturer::grabCopiedRows(const Band& band, std::int64_t rootW, std::int64_t rootH) {
    xcb_connection_t* c = x_.get();
    const auto areaRowBytes = static_cast<std::size_t>(rootArea_.w * 4);
    // The part of the band that lies on the root window.
    const std::int64_t x0 = std::max<std::int64_t>(rootArea_.x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(rootArea_.y + band.top, 0);
    const std::int64_t x1 = std::min(rootArea_.x + rootArea_.w, rootW);
    const std::int64_t y1 = std::min(rootArea_.y + band.bottom, rootH);
    const bool partial = x1 - x0 != rootArea_.w || y1 - y0 != band.bottom - band.top;
    if (partial) {
        std::fill(own_.begin() + static_cast<std::ptrdiff_t>(band.top * static_cast<std::int64_t>(areaRowBytes)),
                  own_.begin() + static_cast<std::ptrdiff_t>(band.bottom * static_cast<std::int64_t>(areaRowBytes)), 0);
    }
    if (x1 <= x0 || y1 <= y0) return {};
    const std::int64_t w = x1 - x0;
    // One request per slice keeps each reply well under the request limits.
    const std::int64_t sliceRows = std::max<std::int64_t>(1, (4 << 20) / (w * 4));
    for (std::int64_t y = y0; y < y1; y += sliceRows) {
        const std::int64_t h = std::min(sliceRows, y1 - y);
        Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), static_cast<std::int16_t>(x0),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                          ~0u),
            nullptr));
        if (!r) return makeError("capture failed");
        const std::uint8_t* src = xcb_get_image_data(r.get());
        const auto length = static_cast<std::size_t>(xcb_get_image_data_length(r.get()));
        const auto rowBytes = static_cast<std::size_t>(w * 4);
        if (length < rowBytes * static_cast<std::size_t>(h)) return makeError("capture failed");
        for (std::int64_t row = 0; row < h; ++row) {
            const std::int64_t dy = y + row - rootArea_.y, dx = x0 - rootArea_.x;
            std::memcpy(own_.data() + static_cast<std::size_t>((dy * rootArea_.w + dx) * 4),
                        src + static_cast<std::size_t>(row) * rowBytes, rowBytes);
        }
    }
    return {};
}

}  // namespace zintra::platform::x11
