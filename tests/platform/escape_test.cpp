/*
 * Checks that escapeText and unescapeText round-trip text with backslashes, CR and LF and leave
 * other characters alone, and that unescaping keeps unknown escapes and a trailing lone backslash
 * as written.
 */
#include "platform/posix/escape.hpp"

#include <gtest/gtest.h>

namespace zintra::platform {
namespace {

struct EscapeCase {
    const char* text;
    const char* escaped;
};

TEST(Escape, WritesBackslashCrAndLfAsTwoCharactersAndKeepsTheRest) {
    const EscapeCase cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"one\ntwo", "one\\ntwo"},
        {"dos\r\n", "dos\\r\\n"},
        {"\\n is not a line break", "\\\\n is not a line break"},
        {"tab\tand Connexion…", "tab\tand Connexion…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeText(c.text), c.escaped) << c.text;
        EXPECT_EQ(unescapeText(c.escaped), c.text) << c.escaped;
    }
}

TEST(Escape, UnknownEscapesAndATrailingBackslashStandForThemselves) {
    EXPECT_EQ(unescapeText("a\\tb"), "a\\tb");
    EXPECT_EQ(unescapeText("end\\"), "end\\");
    // The escaped backslash is decoded as one unit, so the n after it stays a plain letter.
    EXPECT_EQ(unescapeText("\\\\n"), "\\n");
}

}  // namespace
}  // namespace zintra::platform
