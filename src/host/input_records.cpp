#include "host/input_records.hpp"

#include <algorithm>

#include "util/utf.hpp"

namespace zintra::host {
namespace {

std::int32_t normalise(std::int64_t offset, std::int64_t extent) {
    return static_cast<std::int32_t>(offset * 65535 / std::max<std::int64_t>(extent - 1, 1));
}

}  // namespace

std::vector<InputRecord> mouseRecords(std::uint8_t action, std::int64_t x, std::int64_t y, const Monitor& mon,
                                      const Rectangle64& vs, std::int16_t wheel) {
    InputRecord move;
    move.type = kInputMouse;
    move.dx = normalise(x + mon.X - vs.x, vs.w);
    move.dy = normalise(y + mon.Y - vs.y, vs.h);
    move.flags = kMouseMove | kMouseVirtualDesk | kMouseAbsolute;
    std::vector<InputRecord> records{move};

    static constexpr std::uint32_t kActionFlags[] = {0,           kMouseLeftDown,   kMouseLeftUp,
                                                     kMouseRightDown, kMouseRightUp, kMouseMiddleDown,
                                                     kMouseMiddleUp,  kMouseWheel};
    if (action >= 1 && action <= 7) {
        InputRecord button;
        button.type = kInputMouse;
        button.flags = kActionFlags[action];
        if (action == 7) button.mouseData = static_cast<std::uint32_t>(static_cast<std::int32_t>(wheel));
        records.push_back(button);
    }
    return records;
}

std::vector<InputRecord> keyRecords(bool down, std::uint16_t scanCode, bool extended) {
    InputRecord key;
    key.type = kInputKeyboard;
    key.scan = scanCode;
    key.flags = kKeyScanCode | (down ? 0 : kKeyUp) | (extended ? kKeyExtended : 0);
    return {key};
}

std::vector<InputRecord> textRecords(std::string_view utf8) {
    const std::u16string units = util::utf8ToUtf16(utf8);
    std::vector<InputRecord> records;
    records.reserve(units.size() * 2);
    for (char16_t unit : units) {
        InputRecord r;
        r.type = kInputKeyboard;
        r.scan = unit;
        r.flags = kKeyUnicode;
        records.push_back(r);
        r.flags = kKeyUnicode | kKeyUp;
        records.push_back(r);
    }
    return records;
}

}  // namespace zintra::host
