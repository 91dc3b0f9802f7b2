// Capture, damage and layout against a real Xvfb display.

#include <gtest/gtest.h>
#include <xcb/randr.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/x11/x11_desktop.hpp"
#include "platform/x11/x_capturer.hpp"
#include "platform/x11/x_layout.hpp"
#include "x11_fixture.hpp"

namespace zintra::platform::x11 {
namespace {

using x11test::EventWindow;
using x11test::sharedDisplay;

// Reads four bytes at offset `at` as a big-endian unsigned number, the byte order of every xwd
// header field. The caller must ensure `at + 4` is within `s`.
std::uint32_t be32(const std::string& s, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The root window as xwd dumps it: width, height and 0xRRGGBB pixels.
struct Screenshot {
    // Width and height in pixels. Both stay 0 when the dump is missing or too short.
    std::uint32_t w = 0, h = 0;
    // Row-major, `w * h` entries, each 0xRRGGBB with the top byte clear.
    std::vector<std::uint32_t> pixels;
};

Screenshot xwdRoot(const std::string& display) {
    const std::string d = x11test::run(display, "xwd -root -silent").value_or("");
    Screenshot s;
    if (d.size() < 100) return s;
    const std::uint32_t headerSize = be32(d, 0), byteOrder = be32(d, 28), bpp = be32(d, 44), bpl = be32(d, 48);
    const std::uint32_t ncolors = be32(d, 76);
    s.w = be32(d, 16);
    s.h = be32(d, 20);
    EXPECT_EQ(bpp, 32u);
    // Pixels start after the header and one 12-byte colour entry per colour. For example, a
    // 100-byte header with 256 colours puts them at byte 3172.
    const std::size_t data = headerSize + ncolors * 12;
    // Output shorter than the full pixel block also gives an empty screenshot, rather than reading
    // past the string.
    if (d.size() < data + std::size_t{bpl} * s.h) return {};
    for (std::uint32_t y = 0; y < s.h; ++y) {
        for (std::uint32_t x = 0; x < s.w; ++x) {
            // Each row is `bpl` bytes long, which may exceed `w * 4`, so rows are stepped by `bpl`
            // and not by width.
            const auto* p = reinterpret_cast<const unsigned char*>(d.data() + data + y * bpl + x * 4);
            // Byte order 0 stores each pixel as B, G, R, X. Otherwise it is X, R, G, B. For
            // example, bytes 56 34 12 00 in order 0 give 0x123456.
            const std::uint32_t v = byteOrder == 0 ? (p[0] | (p[1] << 8) | (p[2] << 16)) : (p[3] | (p[2] << 8) | (p[1] << 16));
            s.pixels.push_back(v & 0xffffff);
        }
    }
    return s;
}

// Reads the pixel (x, y) of a B, G, R, X buffer `w` pixels wide as 0xRRGGBB, dropping the fourth
// byte. For w = 1920, pixel (110, 60) starts at byte (60 × 1920 + 110) × 4 = 461240. There is no
// bounds check; callers keep x and y inside the buffer.
std::uint32_t pixelAt(std::span<const std::uint8_t> bgrx, std::int64_t w, std::int64_t x, std::int64_t y) {
    const auto* p = bgrx.data() + (y * w + x) * 4;
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

// Sets or clears ZINTRA_X11_DISABLE for the life of the object.
class DisabledExtensions {
public:
    explicit DisabledExtensions(const char* list) {
        // An empty list leaves the environment as it is. The destructor unsets the variable either
        // way.
        if (*list) setenv("ZINTRA_X11_DISABLE", list, 1);
    }
    ~DisabledExtensions() { unsetenv("ZINTRA_X11_DISABLE"); }
};

// Builds a capturer of `area` on the suite's shared display. On failure it records a non-fatal
// test failure with the message and returns nullptr, so callers must check the pointer.
std::unique_ptr<XCapturer> capturerOf(const host::Rectangle64& area) {
    auto c = XCapturer::create(sharedDisplay().c_str(), area, 0, 0);
    EXPECT_TRUE(c.ok()) << c.message();
    return c ? std::move(*c) : nullptr;
}

// Damage reaches us asynchronously: true when mayHaveChanged gives `want`
// within two seconds.
bool settlesTo(XCapturer& c, bool want) {
    // Polls about every 10 ms, 200 times, and returns as soon as the answer matches.
    for (int i = 0; i < 200; ++i) {
        if (c.mayHaveChanged() == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Expected capture path for one setting of ZINTRA_X11_DISABLE. `disabled` is a comma list or
// empty; `shm` and `damage` are what the capturer should then report using.
struct CaptureCase {
    const char* disabled;
    bool shm, damage;
};

class CaptureMatches : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureMatches, XScreenshotOfTheSameStillScreen) {
    ASSERT_FALSE(sharedDisplay().empty());
    // Red covers root x 100..399 and y 50..249. Blue covers x 1700..1919 and y 900..1079, so it
    // reaches the root's bottom-right corner.
    EventWindow red(sharedDisplay(), 100, 50, 300, 200, "c03020");
    EventWindow blue(sharedDisplay(), 1700, 900, 220, 180, "2040e0");
    ASSERT_TRUE(red.ready() && blue.ready());
    red.fill(10, 10, 7, 3, "123456");  // odd sizes and a colour in every channel
    blue.fill(219, 179, 1, 1, "fedcba");

    // Set before the desktop and its capturer are made, and kept until the test returns.
    const DisabledExtensions off(GetParam().disabled);
    auto desktop = X11Desktop::open(sharedDisplay().c_str());
    ASSERT_TRUE(desktop.ok()) << desktop.message();
    const auto monitors = (*desktop)->enumerateMonitors();
    ASSERT_EQ(monitors.size(), 1u);
    auto made = (*desktop)->newCapturer(monitors[0]);
    ASSERT_TRUE(made.ok()) << made.message();
    auto* capturer = dynamic_cast<XCapturer*>(made->get());
    ASSERT_NE(capturer, nullptr);
    EXPECT_EQ(capturer->usesSharedMemory(), GetParam().shm);
    EXPECT_EQ(capturer->usesDamage(), GetParam().damage);
    // A single grab taken after both windows are drawn. The xwd dump that follows must then see
    // the same still screen.
    ASSERT_TRUE(capturer->grab().ok());

    const Screenshot shot = xwdRoot(sharedDisplay());
    ASSERT_EQ(shot.w, 1920u);
    ASSERT_EQ(shot.h, 1080u);
    // 1920 × 1080 pixels at 4 bytes each is 8,294,400 bytes.
    ASSERT_EQ(capturer->bits().size(), std::size_t{1920} * 1080 * 4);
    std::size_t differing = 0;
    // Counts mismatching pixels over the whole root, so one failure reports the total rather than
    // one message per pixel.
    for (std::uint32_t y = 0; y < shot.h; ++y)
        for (std::uint32_t x = 0; x < shot.w; ++x)
            differing += pixelAt(capturer->bits(), 1920, x, y) != shot.pixels[y * shot.w + x];
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(pixelAt(capturer->bits(), 1920, 110, 60), 0x123456u);
    EXPECT_EQ(pixelAt(capturer->bits(), 1920, 1919, 1079), 0xfedcbau);
    // (200, 200) lies in the red window but outside its fill, so it keeps the window colour.
    EXPECT_EQ(pixelAt(capturer->bits(), 1920, 200, 200), 0xc03020u);
}

// Three paths: nothing disabled, shared memory disabled with DAMAGE kept, and both disabled.
INSTANTIATE_TEST_SUITE_P(Paths, CaptureMatches,
                         ::testing::Values(CaptureCase{"", true, true}, CaptureCase{"shm", false, true},
                                           CaptureCase{"shm,damage", false, false}));

std::vector<std::pair<std::int64_t, std::int64_t>> markedBlocks(const media::BlockMask& m) {
    std::vector<std::pair<std::int64_t, std::int64_t>> marked;
    for (std::int64_t row = 0; row < m.rows(); ++row)
        for (std::int64_t column = 0; column < m.columns(); ++column)
            if (m.has(column, row)) marked.emplace_back(column, row);
    return marked;
}

class PartialGrab : public ::testing::TestWithParam<CaptureCase> {};

// With DAMAGE a grab reads only the block rows drawn into since the last one
// and names the blocks drawn into; the picture is still the whole screen's.
// A drawing finished just before the grab is in it: the damage is taken in
// the same stream of requests as the picture.
TEST_P(PartialGrab, ReadsWhatWasDrawnAndNamesItsBlocks) {
    // Made per test instance, so windows on the shared display add no damage here.
    x11test::Xvfb server("640x480x24");  // nothing else draws here
    ASSERT_TRUE(server.running());
    EventWindow w(server.display(), 100, 60, 400, 300, "336699");
    ASSERT_TRUE(w.ready());
    const DisabledExtensions off(GetParam().disabled);
    // Blocks count from the area's corner, which is not on the root's grid.
    auto made = XCapturer::create(server.display().c_str(), {32, 32, 600, 440}, 0, 0);
    ASSERT_TRUE(made.ok()) << made.message();
    XCapturer& c = **made;
    EXPECT_EQ(c.usesSharedMemory(), GetParam().shm);
    ASSERT_EQ(c.usesDamage(), GetParam().damage);
    ASSERT_TRUE(c.grab().ok());
    // Without DAMAGE there is no change mask at all, only nullptr, and the rest of the test does
    // not apply.
    if (!GetParam().damage) {
        EXPECT_EQ(c.lastGrabChanges(), nullptr);
        return;
    }
    ASSERT_NE(c.lastGrabChanges(), nullptr);
    // The expectations fit 64-pixel blocks: 600 columns give ceil(600/64) = 10 blocks and 440 rows
    // give ceil(440/64) = 7. The first fill's area position (95, 278) gives block (95/64, 278/64)
    // = (1, 4).
    EXPECT_EQ(markedBlocks(*c.lastGrabChanges()).size(), 10u * 7) << "the first grab reads everything";
    // Keeps grabbing, up to 50 times at 20 ms apart, until the window's own mapping and painting
    // damage has been read. Otherwise it would be mixed into the blocks checked below.
    for (int i = 0; i < 50 && c.mayHaveChanged(); ++i) {
        ASSERT_TRUE(c.grab().ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(settlesTo(c, false));

    w.fill(27, 250, 5, 5, "fedcba");   // root (127..131, 310..314), area (95..99, 278..282): block (1, 4)
    w.fill(399, 299, 1, 1, "010203");  // root (499, 359), area (467, 327): block (7, 5)
    ASSERT_TRUE(c.grab().ok());
    ASSERT_NE(c.lastGrabChanges(), nullptr);
    EXPECT_EQ(markedBlocks(*c.lastGrabChanges()),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4}, {7, 5}}));
    const Screenshot shot = xwdRoot(server.display());
    ASSERT_EQ(shot.pixels.size(), std::size_t{640} * 480);
    std::size_t differing = 0;
    // The area's origin is root (32, 32), so area pixel (x, y) is compared with root pixel (x +
    // 32, y + 32). This covers the whole area, not only the marked blocks.
    for (std::uint32_t y = 0; y < 440; ++y)
        for (std::uint32_t x = 0; x < 600; ++x)
            differing += pixelAt(c.bits(), 600, x, y) != shot.pixels[(y + 32) * shot.w + x + 32];
    EXPECT_EQ(differing, 0u);
    // Area (97, 280) is root (129, 312), inside the first fill.
    EXPECT_EQ(pixelAt(c.bits(), 600, 97, 280), 0xfedcbau);
    EXPECT_EQ(pixelAt(c.bits(), 600, 467, 327), 0x010203u);

    ASSERT_TRUE(settlesTo(c, false)) << "the damage read by that grab is not reported again";
    ASSERT_TRUE(c.grab().ok());
    // With DAMAGE in use, a grab with nothing drawn still yields a mask, but an empty one.
    EXPECT_TRUE(markedBlocks(*c.lastGrabChanges()).empty());
}

// Unlike CaptureMatches, the third case disables only DAMAGE and keeps shared memory, so the
// no-DAMAGE branch runs with shared memory on.
INSTANTIATE_TEST_SUITE_P(Paths, PartialGrab,
                         ::testing::Values(CaptureCase{"", true, true}, CaptureCase{"shm", false, true},
                                           CaptureCase{"damage", true, false}));

TEST(Capture, AreaPartlyOutsideTheRootIsBlackThere) {
    // The area covers root x 1900..1939 and y 1070..1089, but the root ends at 1919 and 1079. Only
    // its top-left 20 × 10 pixels are on screen.
    auto c = capturerOf({1900, 1070, 40, 20});
    ASSERT_TRUE(c);
    // The expectation is that this partly off-root area is captured without shared memory.
    EXPECT_FALSE(c->usesSharedMemory());
    // The window spans root x 1880..1919 and y 1060..1079, so it covers every on-screen pixel of
    // the area.
    EventWindow w(sharedDisplay(), 1880, 1060, 40, 20, "40a040");
    ASSERT_TRUE(w.ready());
    ASSERT_TRUE(c->grab().ok());
    EXPECT_EQ(pixelAt(c->bits(), 40, 0, 0), 0x40a040u);
    EXPECT_EQ(pixelAt(c->bits(), 40, 19, 9), 0x40a040u);
    // Column 20 is root x 1920, just past the right edge.
    EXPECT_EQ(pixelAt(c->bits(), 40, 20, 0), 0u);
    // Row 10 is root y 1080, just past the bottom edge.
    EXPECT_EQ(pixelAt(c->bits(), 40, 0, 10), 0u);
}

TEST(Damage, StillScreenNeedsNoGrabUntilSomethingIsDrawnInTheArea) {
    // The window reaches x and y 399, beyond the 200 × 200 area, so it can be drawn into both
    // inside and outside it.
    EventWindow w(sharedDisplay(), 0, 0, 400, 400, "808080");
    ASSERT_TRUE(w.ready());
    auto c = capturerOf({0, 0, 200, 200});
    ASSERT_TRUE(c && c->usesDamage());
    EXPECT_TRUE(c->mayHaveChanged()) << "nothing grabbed yet";
    // Wait until the window's own drawing is over.
    for (int i = 0; i < 50 && c->mayHaveChanged(); ++i) {
        ASSERT_TRUE(c->grab().ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(settlesTo(*c, false));

    // Root (300..349, 300..349) lies wholly outside the 0..199 area.
    w.fill(300, 300, 50, 50, "ff0000");  // outside the captured area
    // Damage is asynchronous, so this gives an outside change 100 ms to be, wrongly, reported
    // before checking.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(c->mayHaveChanged());

    // Root (150..159, 150..159) is inside the area, and (155, 155) is its middle.
    w.fill(150, 150, 10, 10, "00ff00");
    ASSERT_TRUE(settlesTo(*c, true));
    ASSERT_TRUE(c->grab().ok());
    EXPECT_EQ(pixelAt(c->bits(), 200, 155, 155), 0x00ff00u);
    // The grab just taken consumed the damage, so the flag falls back.
    EXPECT_TRUE(settlesTo(*c, false));
}

TEST(Layout, OfMonitors) {
    // Input monitors as RandR lists them, the host monitors expected back, and the expected
    // virtual screen and primary rectangle.
    struct Case {
        const char* name;
        std::vector<RootMonitor> monitors;
        std::vector<host::Monitor> want;
        host::Rectangle64 virtualScreen, primary;
    };
    // Expected output is moved so that the primary monitor sits at (0, 0), and the virtual screen
    // is the root moved by the same amount. In the second case the primary at (1280, 0) puts the
    // left monitor at -1280 and the 3200-wide root at (-1280, 0).
    const Case cases[] = {
        {"none: the root is the primary screen", {}, {}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {"one primary", {{0, 0, 1920, 1080, true}}, {{0, 0, 1920, 1080, true, false}}, {0, 0, 1920, 1080},
         {0, 0, 1920, 1080}},
        {"primary on the right: the left one is negative",
         {{0, 0, 1280, 1024, false}, {1280, 0, 1920, 1080, true}},
         {{-1280, 0, 1280, 1024, false, false}, {0, 0, 1920, 1080, true, false}},
         {-1280, 0, 3200, 1080},
         {0, 0, 1920, 1080}},
        {"no primary: the first is the primary",
         {{100, 50, 800, 600, false}, {900, 50, 800, 600, false}},
         {{0, 0, 800, 600, true, false}, {800, 0, 800, 600, false, false}},
         {-100, -50, 1920, 1080},
         {0, 0, 800, 600}},
        {"no primary: the one at the root's corner is, wherever RandR lists it (a monitor added on Xvfb)",
         {{1920, 0, 640, 480, false}, {0, 0, 1920, 1080, false}},
         {{1920, 0, 640, 480, false, false}, {0, 0, 1920, 1080, true, false}},
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        // The root is 1920 × 1080, except in the one case whose second monitor is primary, where
        // it is 3200 wide to hold 1280 + 1920.
        const Layout l = layoutOf(c.monitors, 1920 + (c.monitors.size() == 2 && c.monitors[1].primary ? 1280 : 0), 1080);
        EXPECT_EQ(l.monitors, c.want) << c.name;
        EXPECT_EQ(l.virtualScreen, c.virtualScreen) << c.name;
        EXPECT_EQ(l.primary, c.primary) << c.name;
    }
}

// The shared Xvfb is a single 1920 × 1080 screen, which should come back as one primary monitor at
// the origin.
TEST(Layout, XvfbHasOnePrimaryMonitor) {
    auto desktop = X11Desktop::open(sharedDisplay().c_str());
    ASSERT_TRUE(desktop.ok());
    EXPECT_EQ((*desktop)->enumerateMonitors(), (std::vector<host::Monitor>{{0, 0, 1920, 1080, true, false}}));
    EXPECT_EQ((*desktop)->virtualScreen(), (host::Rectangle64{0, 0, 1920, 1080}));
}

TEST(Faults, NoDisplayIsAClearError) {
    // A display that is expected to have no server gives an error naming that display.
    auto none = X11Desktop::open(":187");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.message(), "cannot open display :187");
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    // Calling open() with no display argument then has nothing to fall back on.
    unsetenv("DISPLAY");
    auto unset = X11Desktop::open();
    // Restored before the assertion below, because a failing ASSERT returns at once and would
    // leave DISPLAY unset for later tests.
    if (!keep.empty()) setenv("DISPLAY", keep.c_str(), 1);
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.message(), "no display (DISPLAY is not set)");
}

TEST(Faults, ZeroSizedMonitorIsNoScreen) {
    auto desktop = X11Desktop::open(sharedDisplay().c_str());
    ASSERT_TRUE(desktop.ok());
    // A zero-width monitor is refused when the capturer is made, not at the first grab.
    EXPECT_EQ((*desktop)->newCapturer({0, 0, 0, 1080, true, false}).message(), "no screen");
}

TEST(Faults, DisplayGoingAwayDegradesWithoutACrash) {
    // A private server, so stopping it does not take the shared display from other tests.
    x11test::Xvfb server("640x480x24");
    ASSERT_TRUE(server.running());
    auto desktop = X11Desktop::open(server.display().c_str());
    ASSERT_TRUE(desktop.ok());
    auto capturer = (*desktop)->newCapturer({0, 0, 640, 480, true, false});
    ASSERT_TRUE(capturer.ok());
    ASSERT_TRUE((*capturer)->grab().ok());

    server.stop();
    EXPECT_FALSE((*capturer)->grab().ok());
    // After a failed grab the capturer reports a possible change.
    EXPECT_TRUE((*capturer)->mayHaveChanged());
    // The last picture's buffer keeps its size after the server goes: 640 × 480 × 4 = 1,228,800
    // bytes.
    EXPECT_EQ((*capturer)->bits().size(), std::size_t{640} * 480 * 4);
    EXPECT_TRUE((*desktop)->enumerateMonitors().empty());
    EXPECT_EQ((*desktop)->cursorPos(), std::nullopt);
    // Only has to return; there is nothing to check once the display is gone.
    const host::InputEvent click = host::ButtonChange{host::MouseButton::Left, true};
    (*desktop)->sendInputs(std::span(&click, 1));
    EXPECT_FALSE((*desktop)->newCapturer({0, 0, 640, 480, true, false}).ok());
}

}  // namespace
}  // namespace zintra::platform::x11
