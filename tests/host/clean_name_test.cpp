#include "host/clean_name.hpp"

#include <gtest/gtest.h>

namespace zintra::host {
namespace {

TEST(CleanName, Cases) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Bob", "Bob"},
        {"  Bob  ", "Bob"},
        {"Bo\nb\t", "Bob"},
        {"\x01\x02 \t\r\n", "Someone"},
        {"", "Someone"},
        {"A\xC2\xA0" "B", "AB"},                      // U+00A0 dropped
        {"x\xE2\x80\x8Ey", "xy"},                     // U+200E (format) dropped
        {"Ren\xC3\xA9 \xF0\x9F\x98\x80", "Ren\xC3\xA9 \xF0\x9F\x98\x80"},  // letters and symbols stay
        {"bad\xFF", "bad\xEF\xBF\xBD"},               // invalid byte becomes U+FFFD and stays
        {"\xEE\x80\x80z", "z"},                       // private use dropped
        {std::string(41, 'a'), std::string(40, 'a')},
        {std::string(39, 'a') + "  b", std::string(39, 'a') + " "},  // cut at 40, no second trim
    };
    for (const auto& c : cases) EXPECT_EQ(cleanName(c.in, "Someone"), c.out) << c.in;
    EXPECT_EQ(cleanName(" ", "Quelqu'un"), "Quelqu'un");
}

}  // namespace
}  // namespace zintra::host
