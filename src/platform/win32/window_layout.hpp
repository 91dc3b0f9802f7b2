#pragma once
// Where the main window and its controls go: sizes in pixels at 96 DPI,
// scaled each on its own (n × scale, truncated), so that the window looks the
// same at any system DPI. Pure: no Windows calls.

#include <cstdint>
#include <string_view>
#include <vector>

namespace zintra::platform::win32 {

int scaled(int n, double scale);

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
};

// The window's outer rectangle on a primary screen of sw × sh pixels:
// the bottom-right corner, 476 wide, 440 high (494 with a help channel).
Box windowBox(int sw, int sh, bool hasChannel, double scale);

enum class FontKind { Title, Text, Code, Emphasis, Small };

struct FontSpec {
    int size;  // character height at 96 DPI
    bool bold;
};
FontSpec fontSpec(FontKind kind);

// The controls the rest of the window code keeps a handle of.
enum class ControlRole { None, Code, Link, Request, Status, Admin, Stop };

inline constexpr int kCommandCopy = 114;
inline constexpr int kCommandEmail = 115;
inline constexpr int kCommandRequest = 116;
inline constexpr int kCommandAdmin = 117;
inline constexpr int kCommandStop = 118;

struct ControlSpec {
    std::wstring_view className;
    std::string_view label;      // key into the window's labels; "" for `text`
    std::wstring_view text;      // the fixed text when there is no label
    std::uint32_t style;         // besides WS_CHILD | WS_VISIBLE
    Box box;                     // at 96 DPI
    int command;                 // 0 for none
    FontKind font;
    ControlRole role;
};

// The controls in creation order; the Request button only with a help channel,
// which also moves the status line and everything below it down by 54.
std::vector<ControlSpec> controlTable(bool hasChannel);

}  // namespace zintra::platform::win32
