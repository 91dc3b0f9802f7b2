// The Windows platform calls under Wine (or Windows): monitors, capture,
// clipboard, names, texts, and that a thousand rounds of each leave no GDI
// or USER object and no handle behind.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/win32/clipboard.hpp"
#include "platform/win32/desktop.hpp"
#include "platform/win32/gdi_capturer.hpp"
#include "platform/win32/shell.hpp"
#include "platform/win32/system.hpp"
#include "platform/win32/wide.hpp"

namespace zintra::platform::win32 {
namespace {

// GDI object count, USER object count and open handle count of this process, taken as one snapshot
// to compare with another.
struct ResourceCounts {
    DWORD gdi = 0, user = 0, handles = 0;
};

ResourceCounts counts() {
    ResourceCounts c;
    c.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    c.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    GetProcessHandleCount(GetCurrentProcess(), &c.handles);
    return c;
}

TEST(Texts, WideTextRefusesTextsWithNul) {
    // UTF-8 in, UTF-16 out: the character outside the BMP becomes a surrogate pair, and a string
    // with an embedded NUL gives nullopt instead of being cut short.
    EXPECT_EQ(wideText("Zintra \xC3\xA9\xF0\x9F\x98\x80"), std::optional<std::wstring>(L"Zintra \u00e9\U0001F600"));
    EXPECT_EQ(wideText(std::string("a\0b", 3)), std::nullopt);
    EXPECT_EQ(narrow(L"\u00e9t\u00e9"), "\xC3\xA9t\xC3\xA9");
}

TEST(Texts, FrenchIsPrimaryLanguage12) {
    struct Case {
        unsigned id;
        bool french;
    };
    // The low byte is the primary language. 0x040C, 0x0C0C, 0x100C and 0x000C all end in 0x0C and
    // count as French; 0x0409 and 0x0407 do not.
    for (const auto& c : {Case{0x040C, true}, Case{0x0C0C, true}, Case{0x100C, true}, Case{0x0409, false},
                          Case{0x0407, false}, Case{0x000C, true}, Case{0x0000, false}}) {
        EXPECT_EQ(isFrenchLanguage(c.id), c.french) << std::hex << c.id;
    }
}

TEST(Clipboard, TextIsCutAtTheFirstNulAndAtTheLimit) {
    struct Case {
        const char* name;
        std::u16string units;
        std::size_t limit;
        std::string text;
    };
    // clipboardText reads at most limit UTF-16 units and stops at the first NUL. A surrogate
    // separated from its partner by the cut becomes U+FFFD: with limit 3, "ab" plus the pair's
    // high half gives ab followed by EF BF BD. CRLF passes through unchanged.
    const std::vector<Case> cases = {
        {"terminated", u"abc\0junk", 100, "abc"},
        {"no terminator", u"abcd", 100, "abcd"},
        {"cut by the limit", u"abcdef", 4, "abcd"},
        {"pair cut in two", u"ab\U0001F600", 3, "ab\xEF\xBF\xBD"},
        {"whole pair", u"ab\U0001F600", 4, "ab\xF0\x9F\x98\x80"},
        {"crlf kept", u"a\r\nb", 100, "a\r\nb"},
        {"empty", u"\0", 100, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clipboardText(c.units.data(), c.units.size(), c.limit), c.text) << c.name;
    }
}

TEST(Clipboard, RoundTripRaisesTheSequenceNumber) {
    WinClipboard clipboard;
    const std::uint32_t before = clipboard.changeCount();
    const std::string text = "Zintra \xE2\x9C\x93 line\r\nnext";
    ASSERT_TRUE(clipboard.writeText(text));
    // The sequence number changes on each write, so only inequality is checked.
    EXPECT_NE(clipboard.changeCount(), before);
    EXPECT_EQ(clipboard.readText(), text);
}

TEST(Clipboard, BusyClipboardGivesNothingAndFalse) {
    WinClipboard clipboard;
    ASSERT_TRUE(clipboard.writeText("held"));
    // Another thread of this process holds the clipboard open.
    HWND other = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    // This thread keeps the clipboard open through its own window while a second thread tries to
    // read and write.
    ASSERT_NE(OpenClipboard(other), 0);
    std::optional<std::string> read;
    bool wrote = true;
    // Both calls must give up instead of waiting: the read yields nullopt and the write false.
    std::thread([&] {
        read = clipboard.readText();
        wrote = clipboard.writeText("not now");
    }).join();
    CloseClipboard();
    EXPECT_EQ(read, std::nullopt);
    EXPECT_FALSE(wrote);
    DestroyWindow(other);
    // After CloseClipboard the earlier text is still there, so the refused write changed nothing.
    EXPECT_EQ(clipboard.readText(), "held");
}

TEST(Desktop, MonitorsCaptureAndCursor) {
    WinDesktop desktop;
    const auto monitors = desktop.enumerateMonitors();
    ASSERT_FALSE(monitors.empty());
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const host::Monitor& m) { return m.Primary; });
    ASSERT_NE(primary, monitors.end());
    EXPECT_EQ(primary->X, 0);
    EXPECT_EQ(primary->Y, 0);
    // The primary monitor sits at the origin, and primaryScreen reports its size from there.
    EXPECT_EQ(desktop.primaryScreen(), (host::Rectangle64{0, 0, primary->W, primary->H}));
    EXPECT_TRUE(desktop.cursorPos().has_value());

    auto capturer = desktop.newCapturer(*primary);
    ASSERT_TRUE(capturer) << capturer.message();
    ASSERT_TRUE((*capturer)->grab());
    // One grab fills 4 bytes for each pixel of the monitor.
    EXPECT_EQ((*capturer)->bits().size(), static_cast<std::size_t>(primary->W * primary->H * 4));

    // A zero width, a zero height and a negative width each fail with "no screen".
    for (const auto& empty : {host::Monitor{0, 0, 0, 10}, host::Monitor{0, 0, 10, 0}, host::Monitor{5, 5, -1, 4}}) {
        auto none = desktop.newCapturer(empty);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.message(), "no screen");
    }
}

TEST(Shell, NamesAndPath) {
    WinShell shell;
    EXPECT_FALSE(shell.computerName().empty());
    EXPECT_FALSE(shell.userName().empty());
    EXPECT_TRUE(shell.executablePath().ends_with("win32_tests.exe")) << shell.executablePath();
}

TEST(Leaks, AThousandRoundsLeaveNothingBehind) {
    WinDesktop desktop;
    WinClipboard clipboard;
    const auto primary = desktop.enumerateMonitors().front();
    // Warm up: first calls load libraries and make caches.
    for (int i = 0; i < 10; ++i) {
        (void)desktop.enumerateMonitors();
        auto c = desktop.newCapturer(primary);
        if (c) (void)(*c)->grab();
        (void)clipboard.writeText("warm");
        (void)clipboard.readText();
    }
    struct Round {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Round> rounds = {
        {"monitor enumeration", [&] { (void)desktop.enumerateMonitors(); }},
        {"capturer restart", [&] {
             // Each round opens a fresh capturer on a fixed 256x256 region and grabs once, so an
             // object a capturer fails to free shows up a thousand times over.
             auto c = desktop.newCapturer({0, 0, 256, 256, true, false});
             if (c) (void)(*c)->grab();
         }},
        {"clipboard round trip", [&] {
             (void)clipboard.writeText("round trip");
             (void)clipboard.readText();
         }},
    };
    for (const auto& r : rounds) {
        const ResourceCounts before = counts();
        for (int i = 0; i < 1000; ++i) r.run();
        const ResourceCounts after = counts();
        std::printf("%s x1000: before %lu/%lu/%lu, after %lu/%lu/%lu (gdi/user/handles)\n", r.name, before.gdi,
                    before.user, before.handles, after.gdi, after.user, after.handles);
        // GDI and USER counts must not move at all, while the handle count may grow by at most 2.
        EXPECT_EQ(after.gdi, before.gdi) << r.name;
        EXPECT_EQ(after.user, before.user) << r.name;
        EXPECT_LE(after.handles, before.handles + 2) << r.name;
    }
}

}  // namespace
}  // namespace zintra::platform::win32
