#include "util/text.hpp"

#include <gtest/gtest.h>

namespace zintra::util {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(trimSpace("  a b \r\n"), "a b");
    EXPECT_EQ(trimSpace("\xC2\xA0x\xE3\x80\x80"), "x");  // U+00A0 and U+3000
    EXPECT_EQ(trimSpace(" \t\n "), "");
    EXPECT_EQ(trimSpace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not white space
    EXPECT_EQ(trimSpace("x\x80"), "x\x80");                 // invalid bytes are kept
}

}  // namespace
}  // namespace zintra::util
