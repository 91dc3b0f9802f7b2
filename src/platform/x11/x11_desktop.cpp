#include "platform/x11/x11_desktop.hpp"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>

#include "platform/posix/openh264_encoder.hpp"
#include "platform/x11/x_capturer.hpp"

namespace zintra::platform::x11 {
namespace {

constexpr ExtensionWish kDesktopWish{.xfixes = true, .xtest = true, .randr = true};
constexpr auto kReconnectPause = std::chrono::seconds(1);
// The stream asks for monitors, virtual screen and primary screen one right
// after the other in every cycle: one question to the server serves them all.
constexpr auto kLayoutReuse = std::chrono::milliseconds(10);

}  // namespace

Result<std::unique_ptr<X11Desktop>> X11Desktop::open(const char* displayName) {
    const char* name = displayName ? displayName : std::getenv("DISPLAY");
    auto x = XConnection::open(name, kDesktopWish);
    if (!x) return x.error();
    return std::unique_ptr<X11Desktop>(new X11Desktop(name, std::move(*x)));
}

X11Desktop::X11Desktop(std::string displayName, XConnection x) : displayName_(std::move(displayName)) {
    x_.emplace(std::move(x));
    input_ = std::make_unique<XInput>(*x_);
}

X11Desktop::~X11Desktop() {
    std::lock_guard lock(mu_);
    input_.reset();
}

bool X11Desktop::connectedLocked() {
    if (x_ && !x_->broken()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastAttempt_ < kReconnectPause) return false;
    lastAttempt_ = now;
    input_.reset();
    x_.reset();
    auto x = XConnection::open(displayName_.c_str(), kDesktopWish);
    if (!x) return false;
    x_.emplace(std::move(*x));
    input_ = std::make_unique<XInput>(*x_);
    return true;
}

std::optional<Layout> X11Desktop::layoutLocked() {
    if (!connectedLocked()) return std::nullopt;
    return layoutOfConnectionLocked();
}

std::optional<Layout> X11Desktop::layoutOfConnectionLocked() {
    const auto now = std::chrono::steady_clock::now();
    if (lastLayout_ && now - lastLayoutAt_ < kLayoutReuse) return lastLayout_;
    auto layout = queryLayout(*x_);
    if (!layout) return std::nullopt;
    lastLayout_ = *layout;
    lastLayoutAt_ = now;
    return std::move(*layout);
}

std::vector<host::Monitor> X11Desktop::enumerateMonitors() {
    std::lock_guard lock(mu_);
    auto layout = layoutLocked();
    return layout ? layout->monitors : std::vector<host::Monitor>{};
}

host::Rectangle64 X11Desktop::virtualScreen() {
    std::lock_guard lock(mu_);
    auto layout = layoutLocked();
    if (layout) return layout->virtualScreen;
    return lastLayout_ ? lastLayout_->virtualScreen : host::Rectangle64{0, 0, 1920, 1080};
}

host::Rectangle64 X11Desktop::primaryScreen() {
    std::lock_guard lock(mu_);
    auto layout = layoutLocked();
    if (layout) return layout->primary;
    return lastLayout_ ? lastLayout_->primary : host::Rectangle64{0, 0, 1920, 1080};
}

Result<std::unique_ptr<host::Capturer>> X11Desktop::newCapturer(const host::Monitor& m) {
    if (m.W < 1 || m.H < 1) return makeError("no screen");
    std::int64_t originX = 0, originY = 0;
    {
        std::lock_guard lock(mu_);
        auto layout = layoutLocked();
        if (!layout) return makeError("display gone");
        originX = layout->originX;
        originY = layout->originY;
    }
    auto c = XCapturer::create(displayName_.c_str(), {m.X, m.Y, m.W, m.H}, originX, originY);
    if (!c) return c.error();
    return std::unique_ptr<host::Capturer>(std::move(*c));
}

std::optional<std::pair<std::int64_t, std::int64_t>> X11Desktop::cursorPos() {
    std::lock_guard lock(mu_);
    if (!connectedLocked()) return std::nullopt;
    xcb_connection_t* c = x_->get();
    // Asked before the layout, so that both answers come in one round trip.
    const auto pointer = xcb_query_pointer(c, x_->root());
    auto layout = layoutOfConnectionLocked();
    Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, pointer, nullptr));
    if (!layout || !p || !p->same_screen) return std::nullopt;
    return std::pair<std::int64_t, std::int64_t>{p->root_x - layout->originX, p->root_y - layout->originY};
}

std::optional<host::CursorShape> X11Desktop::cursorShape() {
    std::lock_guard lock(mu_);
    if (!connectedLocked() || !x_->extensions().xfixes) return std::nullopt;
    xcb_connection_t* c = x_->get();
    Reply<xcb_xfixes_get_cursor_image_reply_t> r(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!r || r->width == 0 || r->height == 0) return std::nullopt;
    const std::size_t count = static_cast<std::size_t>(r->width) * r->height;
    if (static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(r.get())) < count) return std::nullopt;
    const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    host::CursorShape shape;
    shape.w = r->width;
    shape.h = r->height;
    shape.hotX = r->xhot;
    shape.hotY = r->yhot;
    shape.serial = r->cursor_serial;
    shape.rgba.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        // Premultiplied ARGB, one pixel to a 32-bit word.
        const std::uint32_t p = argb[i];
        const std::uint32_t a = p >> 24;
        auto straight = [a](std::uint32_t v) {
            return static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, (v * 255 + a / 2) / a));
        };
        shape.rgba[i * 4] = straight((p >> 16) & 0xFF);
        shape.rgba[i * 4 + 1] = straight((p >> 8) & 0xFF);
        shape.rgba[i * 4 + 2] = straight(p & 0xFF);
        shape.rgba[i * 4 + 3] = static_cast<std::uint8_t>(a);
    }
    return shape;
}

void X11Desktop::sendInputs(std::span<const host::InputEvent> events) {
    if (events.empty()) return;
    std::lock_guard lock(mu_);
    auto layout = layoutLocked();
    if (!layout || !input_) return;
    input_->send(events, *layout);
}

host::TypingProgress X11Desktop::typeText(std::string_view utf8) {
    std::lock_guard lock(mu_);
    if (!input_) return {utf8.size(), {}};
    return input_->typeText(utf8);
}

Result<std::unique_ptr<host::VideoEncoder>> X11Desktop::newVideoEncoder(int width, int height, int fps, int bitrate) {
    auto encoder = OpenH264Encoder::create(width, height, fps, bitrate);
    if (!encoder) return encoder.error();
    return std::unique_ptr<host::VideoEncoder>(std::move(*encoder));
}

}  // namespace zintra::platform::x11
