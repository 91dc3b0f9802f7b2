/*
 * Turns the core's input events into XTEST fake events on a shared XConnection, and types Unicode
 * text by temporarily giving keysyms to key codes that have none. The constructor reads the
 * keyboard mapping once to collect those spare codes. typeText goes through bind(), which reuses
 * an existing binding, takes a free spare code, or evicts the least recently used binding once
 * kRebindAfter has passed since its last key event. send and typeText only queue requests and
 * flush once at the end. The destructor resets every bound code to keysym 0 and then makes a round
 * trip.
 */
#include "platform/x11/x_input.hpp"

#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "platform/x11/keymap.hpp"
#include "util/utf.hpp"

namespace zintra::platform::x11 {
namespace {

// The size of one wheel notch in delta units; turnWheel sends one button click for each 120 it has
// gathered.
constexpr std::int32_t kNotch = 120;

// Any value outside the three listed cases falls back to button 1.
std::uint8_t buttonNumber(host::MouseButton b) {
    switch (b) {
        case host::MouseButton::Left: return 1;
        case host::MouseButton::Middle: return 2;
        case host::MouseButton::Right: return 3;
    }
    return 1;
}

// XTEST coordinates are 16-bit, so out-of-range values are clamped rather than wrapped: 40000
// becomes 32767, not a negative number.
std::int16_t coordinate(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

}  // namespace

XInput::XInput(const XConnection& x) : x_(x) {
    xcb_connection_t* c = x.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::uint8_t first = setup->min_keycode;
    // Key codes run from min to max inclusive; for example, 8..255 gives 248 rows.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(count)), nullptr));
    // If the mapping reply fails, spare_ stays empty, and typeText then reports the whole text as
    // typed without typing anything.
    if (!map) return;
    // setKeysym writes rows of this width, and the width is at least one keysym.
    keysymsPerKeycode_ = std::max<std::uint8_t>(map->keysyms_per_keycode, 1);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
    for (int k = 0; k < count; ++k) {
        // Stops when the reply holds fewer keysyms than this row needs, so `row` never reads past
        // the reply.
        if ((k + 1) * map->keysyms_per_keycode > n) break;
        const auto* row = syms + k * map->keysyms_per_keycode;
        // A code counts as spare only when every column of its row is 0 (NoSymbol).
        if (std::all_of(row, row + map->keysyms_per_keycode, [](xcb_keysym_t s) { return s == 0; }))
            spare_.push_back(static_cast<std::uint8_t>(first + k));
    }
    // Codes from the top first: the low ones are the likelier to gain a key
    // in another layout.
    std::reverse(spare_.begin(), spare_.end());
}

XInput::~XInput() {
    // On a broken display every request fails anyway, so the bindings are left as they are.
    if (x_.broken()) return;
    // Each bound code gets an all-zero row back, which makes it spare again for anyone scanning
    // the mapping.
    for (const auto& [keycode, binding] : bound_) setKeysym(keycode, 0);
    // A round trip: the codes are spare again before we return, for the
    // next client that looks for spare codes.
    std::free(xcb_get_input_focus_reply(x_.get(), xcb_get_input_focus(x_.get()), nullptr));
}

// Only motion events name the root window; with detail 0 this makes the motion absolute in root
// coordinates. Buttons and keys pass no window and coordinates 0.
void XInput::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(x_.get(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? x_.root() : XCB_NONE, x,
                        y, 0);
}

// A press followed straight away by a release; only wheel notches use it.
void XInput::click(std::uint8_t button) {
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
}

void XInput::send(std::span<const host::InputEvent> events, const Layout& layout) {
    // Without XTEST, or on a broken display, the whole batch is dropped silently.
    if (!x_.extensions().xtest || x_.broken()) return;
    for (const auto& e : events) {
        if (const auto* move = std::get_if<host::PointerMove>(&e)) {
            // Core coordinates are relative to the desktop origin; adding the origin gives root
            // pixels. For example, (-100, 50) with the origin at root (1920, 0) lands on (1820,
            // 50).
            fake(XCB_MOTION_NOTIFY, 0, coordinate(move->x + layout.originX), coordinate(move->y + layout.originY));
        } else if (const auto* button = std::get_if<host::ButtonChange>(&e)) {
            fake(button->down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, buttonNumber(button->button));
        } else if (const auto* wheel = std::get_if<host::WheelTurn>(&e)) {
            turnWheel(wheel->delta);
        } else if (const auto* key = std::get_if<host::KeyChange>(&e)) {
            // A scan code that has no keycode in the table is dropped.
            if (const auto keycode = keycodeForScan(key->scanCode, key->extended))
                fake(key->down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *keycode);
        }
    }
    // The whole batch goes out in one flush.
    xcb_flush(x_.get());
}

void XInput::turnWheel(std::int32_t delta) {
    // Away from the user (positive) is button 4.
    wheel_ += delta;
    // Partial notches carry over between calls. From 0, a delta of 300 gives two clicks of button
    // 4 and keeps 60; a later delta of -200 makes -140, which gives one click of button 5 and
    // keeps -20.
    for (; wheel_ >= kNotch; wheel_ -= kNotch) click(4);
    for (; wheel_ <= -kNotch; wheel_ += kNotch) click(5);
}

void XInput::setKeysym(std::uint8_t keycode, std::uint32_t keysym) {
    // Every column gets the same keysym; keysym 0 gives an all-NoSymbol row, which clears the
    // code.
    std::vector<xcb_keysym_t> row(keysymsPerKeycode_, keysym);
    xcb_change_keyboard_mapping(x_.get(), 1, keycode, keysymsPerKeycode_, row.data());
}

std::optional<std::uint8_t> XInput::bind(std::uint32_t keysym, std::chrono::steady_clock::time_point now,
                                         std::chrono::milliseconds& wait) {
    for (auto& [keycode, b] : bound_) {
        if (b.keysym == keysym) {
            // lastUse is a counter rather than a time, so the LRU order stays strict even though
            // every character in one typeText call shares the same `now`.
            b.lastUse = ++useCounter_;
            b.typedAt = now;
            return keycode;
        }
    }
    // 0 means none found; X key codes are never below 8.
    std::uint8_t chosen = 0;
    // spare_ is in descending order, so the highest free code is taken first.
    for (std::uint8_t k : spare_) {
        if (!bound_.contains(k)) {
            chosen = k;
            break;
        }
    }
    // bound_ cannot be empty here: typeText only gets this far with a non-empty spare_, and every
    // spare code is already bound.
    if (!chosen) {
        // The least recently used binding, once its last key event is old
        // enough for clients to have looked its keysym up.
        auto oldest = std::min_element(bound_.begin(), bound_.end(),
                                       [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        // Example: a code last typed at t becomes ready at t+60 ms; if now is t+25 ms, the wait is
        // 35 ms.
        const auto ready = oldest->second.typedAt + kRebindAfter;
        if (ready > now) {
            // Rounding up means the caller never waits too little.
            wait = std::chrono::ceil<std::chrono::milliseconds>(ready - now);
            return std::nullopt;
        }
        chosen = oldest->first;
    }
    // The mapping change is queued ahead of the key events that follow on the same connection, so
    // the server applies it first.
    setKeysym(chosen, keysym);
    bound_[chosen] = Binding{keysym, ++useCounter_, now};
    return chosen;
}

host::TypingProgress XInput::typeText(std::string_view utf8) {
    if (!x_.extensions().xtest || x_.broken() || spare_.empty()) return {utf8.size(), {}};
    // One timestamp serves the whole call. A code bound in this call has typedAt == now and is
    // never ready again before the call ends, so a text with more distinct characters than spare
    // codes stops partway and returns a wait.
    const auto now = std::chrono::steady_clock::now();
    host::TypingProgress progress;
    while (progress.typed < utf8.size()) {
        const auto rune = util::decodeUtf8(utf8.substr(progress.typed));
        // A code point with no keysym is skipped but still counted as typed.
        if (const auto keysym = keysymForCodePoint(rune.rune)) {
            const auto keycode = bind(*keysym, now, progress.wait);
            // Stops before this character; progress.typed points at it, so the caller resumes from
            // here after progress.wait.
            if (!keycode) break;
            fake(XCB_KEY_PRESS, *keycode);
            fake(XCB_KEY_RELEASE, *keycode);
        }
        // typed counts UTF-8 bytes, not characters.
        progress.typed += rune.size;
    }
    xcb_flush(x_.get());
    return progress;
}

}  // namespace zintra::platform::x11
