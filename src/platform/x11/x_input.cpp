#include "platform/x11/x_input.hpp"

#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/x11/keymap.hpp"
#include "util/utf.hpp"

namespace zintra::platform::x11 {
namespace {

constexpr std::uint32_t kMouseMove = 0x0001;
constexpr std::uint32_t kLeftDown = 0x0002, kLeftUp = 0x0004;
constexpr std::uint32_t kRightDown = 0x0008, kRightUp = 0x0010;
constexpr std::uint32_t kMiddleDown = 0x0020, kMiddleUp = 0x0040;
constexpr std::uint32_t kXDown = 0x0080, kXUp = 0x0100;
constexpr std::uint32_t kWheel = 0x0800, kHWheel = 0x1000;
constexpr std::uint32_t kVirtualDesk = 0x4000, kAbsolute = 0x8000;
constexpr std::uint32_t kKeyExtended = 0x0001, kKeyUp = 0x0002, kKeyUnicode = 0x0004, kKeyScanCode = 0x0008;
constexpr std::int32_t kNotch = 120;

// One axis of an absolute move: 0..65535 spans the area's pixels; the
// inverse of the core's pixel-to-normalised mapping, so every pixel maps
// back onto itself.
std::int64_t absoluteToPixel(std::int32_t v, std::int64_t origin, std::int64_t size) {
    const std::int64_t n = std::clamp<std::int64_t>(v, 0, 65535);
    return origin + (n * std::max<std::int64_t>(size - 1, 0) + 32767) / 65535;
}

std::int16_t coordinate(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

}  // namespace

XInput::XInput(const XConnection& x) : x_(x) {
    xcb_connection_t* c = x.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(count)), nullptr));
    if (!map) return;
    keysymsPerKeycode_ = std::max<std::uint8_t>(map->keysyms_per_keycode, 1);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
    for (int k = 0; k < count; ++k) {
        if ((k + 1) * map->keysyms_per_keycode > n) break;
        const auto* row = syms + k * map->keysyms_per_keycode;
        if (std::all_of(row, row + map->keysyms_per_keycode, [](xcb_keysym_t s) { return s == 0; }))
            spare_.push_back(static_cast<std::uint8_t>(first + k));
    }
    // Codes from the top first: the low ones are the likelier to gain a key
    // in another layout.
    std::reverse(spare_.begin(), spare_.end());
}

XInput::~XInput() {
    if (x_.broken()) return;
    for (const auto& [keycode, binding] : bound_) setKeysym(keycode, 0);
    // A round trip: the codes are spare again before we return, for the
    // next client that looks for spare codes.
    std::free(xcb_get_input_focus_reply(x_.get(), xcb_get_input_focus(x_.get()), nullptr));
}

void XInput::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(x_.get(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? x_.root() : XCB_NONE, x,
                        y, 0);
}

void XInput::click(std::uint8_t button) {
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
}

void XInput::send(std::span<const host::InputRecord> records, const Layout& layout) {
    if (!x_.extensions().xtest || x_.broken()) return;
    for (const auto& r : records) {
        if (r.type == 0) mouse(r, layout);
        else if (r.type == 1) key(r);
    }
    xcb_flush(x_.get());
}

void XInput::mouse(const host::InputRecord& r, const Layout& layout) {
    if (r.flags & kMouseMove) {
        if (r.flags & kAbsolute) {
            const auto& area = (r.flags & kVirtualDesk) ? layout.virtualScreen : layout.primary;
            const std::int64_t x = absoluteToPixel(r.dx, area.x, area.w) + layout.originX;
            const std::int64_t y = absoluteToPixel(r.dy, area.y, area.h) + layout.originY;
            fake(XCB_MOTION_NOTIFY, 0, coordinate(x), coordinate(y));
        } else {
            fake(XCB_MOTION_NOTIFY, 1, coordinate(r.dx), coordinate(r.dy));
        }
    }
    const struct {
        std::uint32_t flag;
        std::uint8_t type, button;
    } buttons[] = {
        {kLeftDown, XCB_BUTTON_PRESS, 1},   {kLeftUp, XCB_BUTTON_RELEASE, 1},   {kRightDown, XCB_BUTTON_PRESS, 3},
        {kRightUp, XCB_BUTTON_RELEASE, 3},  {kMiddleDown, XCB_BUTTON_PRESS, 2}, {kMiddleUp, XCB_BUTTON_RELEASE, 2},
    };
    for (const auto& b : buttons)
        if (r.flags & b.flag) fake(b.type, b.button);
    // Side buttons: mouseData 1 is back (8), 2 forward (9).
    if (r.flags & (kXDown | kXUp)) {
        const std::uint8_t button = r.mouseData == 2 ? 9 : 8;
        fake((r.flags & kXDown) ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
    }
    const auto notches = [this](std::int32_t& acc, std::int32_t delta, std::uint8_t positive, std::uint8_t negative) {
        acc += delta;
        for (; acc >= kNotch; acc -= kNotch) click(positive);
        for (; acc <= -kNotch; acc += kNotch) click(negative);
    };
    // Wheel away from the user (positive) is button 4, right is button 7.
    if (r.flags & kWheel) notches(wheel_, static_cast<std::int32_t>(r.mouseData), 4, 5);
    if (r.flags & kHWheel) notches(hwheel_, static_cast<std::int32_t>(r.mouseData), 7, 6);
}

void XInput::key(const host::InputRecord& r) {
    if (!(r.flags & kKeyScanCode)) return;  // virtual-key records are never sent by the core
    const auto keycode = keycodeForScan(r.scan, (r.flags & kKeyExtended) != 0);
    if (!keycode) return;
    fake((r.flags & kKeyUp) ? XCB_KEY_RELEASE : XCB_KEY_PRESS, *keycode);
}

void XInput::setKeysym(std::uint8_t keycode, std::uint32_t keysym) {
    std::vector<xcb_keysym_t> row(keysymsPerKeycode_, keysym);
    xcb_change_keyboard_mapping(x_.get(), 1, keycode, keysymsPerKeycode_, row.data());
}

std::optional<std::uint8_t> XInput::bind(std::uint32_t keysym, std::chrono::steady_clock::time_point now,
                                         std::chrono::milliseconds& wait) {
    for (auto& [keycode, b] : bound_) {
        if (b.keysym == keysym) {
            b.lastUse = ++useCounter_;
            b.typedAt = now;
            return keycode;
        }
    }
    std::uint8_t chosen = 0;
    for (std::uint8_t k : spare_) {
        if (!bound_.contains(k)) {
            chosen = k;
            break;
        }
    }
    if (!chosen) {
        // The least recently used binding, once its last key event is old
        // enough for clients to have looked its keysym up.
        auto oldest = std::min_element(bound_.begin(), bound_.end(),
                                       [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        const auto ready = oldest->second.typedAt + kRebindAfter;
        if (ready > now) {
            wait = std::chrono::ceil<std::chrono::milliseconds>(ready - now);
            return std::nullopt;
        }
        chosen = oldest->first;
    }
    setKeysym(chosen, keysym);
    bound_[chosen] = Binding{keysym, ++useCounter_, now};
    return chosen;
}

host::TypingProgress XInput::typeText(std::string_view utf8) {
    if (!x_.extensions().xtest || x_.broken() || spare_.empty()) return {utf8.size(), {}};
    const auto now = std::chrono::steady_clock::now();
    host::TypingProgress progress;
    while (progress.typed < utf8.size()) {
        const auto rune = util::decodeUtf8(utf8.substr(progress.typed));
        if (const auto keysym = keysymForCodePoint(rune.rune)) {
            const auto keycode = bind(*keysym, now, progress.wait);
            if (!keycode) break;
            fake(XCB_KEY_PRESS, *keycode);
            fake(XCB_KEY_RELEASE, *keycode);
        }
        progress.typed += rune.size;
    }
    xcb_flush(x_.get());
    return progress;
}

}  // namespace zintra::platform::x11
