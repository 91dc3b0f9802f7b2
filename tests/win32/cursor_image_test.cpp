// The pointer's look read back from cursors made here: a monochrome one
// (black, white, transparent and inverting pixels, the hot spot) and a
// colour one with alpha.

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/win32/cursor_image.hpp"

namespace zintra::platform::win32 {
namespace {

// Rows are s.w pixels of 4 bytes each, so (20, 9) in a 32-wide shape starts at byte (9 × 32 + 20)
// × 4 = 1232.
std::array<std::uint8_t, 4> pixel(const host::CursorShape& s, int x, int y) {
    const auto at = (static_cast<std::size_t>(y) * s.w + x) * 4;
    return {s.rgba[at], s.rgba[at + 1], s.rgba[at + 2], s.rgba[at + 3]};
}

TEST(CursorImage, MonochromeMasksBecomeBlackWhiteClearAndInvertingAsBlack) {
    // A monochrome cursor has one bit per pixel, so each 32-pixel row takes 4 bytes in each plane.
    constexpr int kSide = 32, kRowBytes = kSide / 8;
    // An AND plane of all ones with an XOR plane of all zeros leaves every pixel transparent until
    // setBit changes it.
    std::vector<BYTE> andPlane(kRowBytes * kSide, 0xFF), xorPlane(kRowBytes * kSide, 0x00);
    auto setBit = [](std::vector<BYTE>& plane, int x, int y, bool on) {
        // Bits run from the high bit down, so x = 2 is 0x20 in byte 0 and x = 20 is 0x08 in byte
        // 2.
        const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
        auto& b = plane[static_cast<std::size_t>(y) * kRowBytes + x / 8];
        b = on ? static_cast<BYTE>(b | bit) : static_cast<BYTE>(b & ~bit);
    };
    // AND 0 with XOR 0 draws black, AND 0 with XOR 1 draws white, and AND 1 with XOR 1 inverts the
    // screen, which the test expects to read back as opaque black.
    setBit(andPlane, 1, 1, false);  // black
    setBit(andPlane, 2, 1, false);  // white
    setBit(xorPlane, 2, 1, true);
    setBit(xorPlane, 20, 9, true);  // inverts
    // The hot spot is (3, 5), and the two checks on hotX and hotY below look for it.
    HCURSOR cursor = CreateCursor(GetModuleHandleW(nullptr), 3, 5, kSide, kSide, andPlane.data(), xorPlane.data());
    ASSERT_NE(cursor, nullptr);
    const auto shape = cursorImage(cursor);
    DestroyCursor(cursor);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->w, kSide);
    EXPECT_EQ(shape->h, kSide);
    EXPECT_EQ(shape->hotX, 3);
    EXPECT_EQ(shape->hotY, 5);
    EXPECT_EQ(pixel(*shape, 1, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(*shape, 2, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(*shape, 20, 9), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    // The corners keep AND 1 and XOR 0, so they must come back with alpha 0.
    EXPECT_EQ(pixel(*shape, 0, 0)[3], 0);
    EXPECT_EQ(pixel(*shape, 31, 31)[3], 0);
}

TEST(CursorImage, ColourCursorKeepsItsAlpha) {
    constexpr int kSide = 16;
    BITMAPV5HEADER h{};
    h.bV5Size = sizeof h;
    h.bV5Width = kSide;
    // A negative height makes the DIB top-down, so px[2 * kSide + 4] is row 2, column 4.
    h.bV5Height = -kSide;
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    // With these masks each 32-bit pixel holds alpha, red, green and blue from the high byte down,
    // so 0xFF2080C0 is opaque with R 0x20, G 0x80 and B 0xC0.
    h.bV5Compression = BI_BITFIELDS;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    ASSERT_NE(colour, nullptr);
    auto* px = static_cast<std::uint32_t*>(bits);
    for (int i = 0; i < kSide * kSide; ++i) px[i] = 0;
    px[2 * kSide + 4] = 0xFF2080C0;  // opaque R 0x20, G 0x80, B 0xC0
    px[3 * kSide + 4] = 0x80FFFFFF;  // half-transparent white
    // A 16-pixel row of a 1-bit bitmap is 2 bytes; an all-ones AND mask leaves the colour bitmap's
    // alpha to decide what shows.
    std::vector<BYTE> andPlane(2 * kSide, 0xFF);
    HBITMAP mask = CreateBitmap(kSide, kSide, 1, 1, andPlane.data());
    // FALSE makes this a cursor rather than an icon, with its hot spot at (7, 8).
    ICONINFO info{FALSE, 7, 8, mask, colour};
    HCURSOR cursor = CreateIconIndirect(&info);
    // CreateIconIndirect copies the bitmaps, so they can be deleted before the cursor is read.
    DeleteObject(colour);
    DeleteObject(mask);
    ASSERT_NE(cursor, nullptr);
    const auto shape = cursorImage(cursor);
    DestroyCursor(cursor);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->hotX, 7);
    EXPECT_EQ(shape->hotY, 8);
    EXPECT_EQ(pixel(*shape, 4, 2), (std::array<std::uint8_t, 4>{0x20, 0x80, 0xC0, 0xFF}));
    // The half-transparent pixel must keep alpha 0x80 rather than being made fully opaque or
    // clear.
    EXPECT_EQ(pixel(*shape, 4, 3)[3], 0x80);
    EXPECT_EQ(pixel(*shape, 0, 0)[3], 0);
}

TEST(CursorImage, TheCurrentCursorIsReadOncePerHandle) {
    CursorReader reader;
    // Nothing changes the cursor between the two reads, so both must carry the same serial.
    const auto first = reader.current();
    const auto again = reader.current();
    ASSERT_TRUE(first);
    ASSERT_TRUE(again);
    EXPECT_GT(first->w, 0);
    EXPECT_EQ(first->serial, again->serial);
}

}  // namespace
}  // namespace zintra::platform::win32
