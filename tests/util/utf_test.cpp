/*
 * Tests the UTF conversions. Well-formed text converts both ways between UTF-8 and UTF-16. Each
 * byte of an ill-formed UTF-8 sequence becomes its own U+FFFD, and unpaired UTF-16 surrogates
 * become U+FFFD too.
 */
#include "util/utf.hpp"

#include <gtest/gtest.h>

namespace zintra::util {
namespace {

TEST(Utf, ValidTextConvertsBothWays) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    const std::u16string expected = u"a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(utf8ToUtf16(text), expected);
    EXPECT_EQ(utf16ToUtf8(expected), text);
    EXPECT_EQ(toValidUtf8(text), text);
}

TEST(Utf, EachInvalidByteBecomesOneReplacementCharacter) {
    struct Case {
        const char* name;
        std::string input;
        std::u16string utf16;
    } cases[] = {
        {"stray continuation", "a\x80z", u"a\ufffdz"},
        {"truncated three-byte sequence", "\xE2\x82" "A", u"\ufffd\ufffdA"},
        {"overlong slash", "\xC0\xAF", u"\ufffd\ufffd"},
        {"encoded surrogate", "\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
        {"sequence cut at the end", "x\xF0\x9F\x98", u"x\ufffd\ufffd\ufffd"},
    };
    // Comparing toValidUtf8 with the UTF-16 round trip checks that both paths replace exactly the
    // same bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.input), c.utf16) << c.name;
        EXPECT_EQ(toValidUtf8(c.input), utf16ToUtf8(c.utf16)) << c.name;
    }
}

TEST(Utf, UnpairedSurrogatesBecomeReplacementCharacters) {
    // 0xD83D is a high surrogate followed by 'b' instead of a low one, and 0xDE00 is a low
    // surrogate with nothing before it to pair with; each becomes EF BF BD.
    const std::u16string lone = {u'a', 0xD83D, u'b', 0xDE00};
    EXPECT_EQ(utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zintra::util
