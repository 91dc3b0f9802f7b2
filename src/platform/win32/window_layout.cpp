/*
 * Turns the main window's layout into plain numbers: the window's rectangle on screen, the size
 * and weight of each FontKind, and the controls in the order the window creates them. windowBox
 * scales its own result, while the control table's boxes stay at 96 DPI.
 */
#include "platform/win32/window_layout.hpp"

namespace zintra::platform::win32 {

namespace {

constexpr std::uint32_t kStaticCenter = 0x1;
constexpr std::uint32_t kTabStop = 0x10000;
constexpr std::uint32_t kDefaultButton = 0x1;
// WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL.
constexpr std::uint32_t kLinkField = 0x810880;

}  // namespace

// Truncates toward zero, so at scale 1.25 scaled(460) is 575 and scaled(15) is 18 (18.75 cut).
int scaled(int n, double scale) { return static_cast<int>(n * scale); }

// With sw 1920, sh 1080, scale 1.0 and a help channel, the box is {1420, 546, 476, 494}, ending 24
// pixels from the right edge and 40 from the bottom.
Box windowBox(int sw, int sh, bool hasChannel, double scale) {
    const int h = hasChannel ? 454 : 400;
    return Box{sw - scaled(460, scale) - scaled(40, scale), sh - scaled(h, scale) - scaled(80, scale),
               scaled(476, scale), scaled(h + 40, scale)};
}

FontSpec fontSpec(FontKind kind) {
    switch (kind) {
        case FontKind::Title: return {22, true};
        case FontKind::Text: return {15, false};
        case FontKind::Code: return {38, true};
        case FontKind::Emphasis: return {15, true};
        case FontKind::Small: return {12, false};
    }
    // Reached only for a FontKind value outside the five enumerators.
    return {15, false};
}

std::vector<ControlSpec> controlTable(bool hasChannel) {
    // 308 is 254 plus the 54 the Request button takes: its height of 44 and a gap of 10.
    const int y = hasChannel ? 308 : 254;
    std::vector<ControlSpec> t = {
        {L"STATIC", "", L"Zintra", 0, {20, 14, 420, 34}, 0, FontKind::Title, ControlRole::None},
        {L"STATIC", "give_code", L"", 0, {20, 52, 420, 24}, 0, FontKind::Text, ControlRole::None},
        {L"STATIC", "", L"\u2026", kStaticCenter, {20, 80, 420, 56}, 0, FontKind::Code, ControlRole::Code},
        {L"STATIC", "or_link", L"", 0, {20, 146, 420, 22}, 0, FontKind::Text, ControlRole::None},
        {L"EDIT", "", L"", kLinkField, {20, 170, 420, 28}, 0, FontKind::Small, ControlRole::Link},
        {L"BUTTON", "copy", L"", kTabStop, {20, 208, 205, 34}, kCommandCopy, FontKind::Text, ControlRole::None},
        {L"BUTTON", "email", L"", kTabStop, {235, 208, 205, 34}, kCommandEmail, FontKind::Text, ControlRole::None},
    };
    if (hasChannel) {
        t.push_back({L"BUTTON", "request", L"", kTabStop | kDefaultButton, {20, 254, 420, 44}, kCommandRequest,
                     FontKind::Emphasis, ControlRole::Request});
    }
    t.push_back({L"STATIC", "waiting", L"", 0, {20, y, 420, 66}, 0, FontKind::Emphasis, ControlRole::Status});
    t.push_back({L"BUTTON", "admin", L"", kTabStop, {20, y + 74, 205, 34}, kCommandAdmin, FontKind::Text,
                 ControlRole::Admin});
    t.push_back({L"BUTTON", "stop", L"", kTabStop, {235, y + 74, 205, 34}, kCommandStop, FontKind::Text,
                 ControlRole::Stop});
    t.push_back({L"STATIC", "footer", L"", 0, {20, y + 118, 420, 20}, 0, FontKind::Small, ControlRole::None});
    return t;
}

}  // namespace zintra::platform::win32
