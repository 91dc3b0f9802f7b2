#pragma once
// XInput: the core's input events as XTEST events. A pointer move goes to
// its virtual-screen pixel shifted by the root position of the desktop's
// origin; the left, middle and right buttons are 1-3; the wheel turns in
// notches of 120 as buttons 4/5, keeping partial notches; scan codes go
// through our evdev table; Unicode text by binding spare key codes (codes
// without any keysym) to the characters' keysyms. A bound spare code keeps
// its keysym until it is needed for another character or the object goes,
// when every spare code gets its empty binding back: clients look keysyms
// up when they handle the event, which may be later than the injection, so
// a code is bound anew only some time after its last key event: typeText
// stops before a character that would need that and names the pause, which
// the caller waits out (a long text with more distinct characters than
// spare codes is typed at that pace, never sleeping here).
// Not thread-safe: the owner serialises calls.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include "host/platform.hpp"
#include "platform/x11/x_connection.hpp"
#include "platform/x11/x_layout.hpp"

namespace zintra::platform::x11 {

class XInput {
public:
    explicit XInput(const XConnection& x);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    void send(std::span<const host::InputEvent> events, const Layout& layout);
    // Types as much as it can without binding a spare code anew too soon.
    host::TypingProgress typeText(std::string_view utf8);

    std::size_t spareKeycodes() const { return spare_.size(); }

private:
    void turnWheel(std::int32_t delta);
    // The spare code bound to keysym, bound now if need be; nullopt (and
    // the pause in `wait`) when that would re-bind a code too soon.
    std::optional<std::uint8_t> bind(std::uint32_t keysym, std::chrono::steady_clock::time_point now,
                                     std::chrono::milliseconds& wait);
    void setKeysym(std::uint8_t keycode, std::uint32_t keysym);
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    void click(std::uint8_t button);

    const XConnection& x_;
    std::uint8_t keysymsPerKeycode_ = 1;
    std::vector<std::uint8_t> spare_;
    struct Binding {
        std::uint32_t keysym = 0;
        std::uint64_t lastUse = 0;
        std::chrono::steady_clock::time_point typedAt;
    };
    // A spare code typed with is bound anew only this long after.
    static constexpr auto kRebindAfter = std::chrono::milliseconds(60);
    std::map<std::uint8_t, Binding> bound_;  // spare code -> its current keysym
    std::uint64_t useCounter_ = 0;
    std::int32_t wheel_ = 0;  // a partial notch
};

}  // namespace zintra::platform::x11
