#include "util/base64url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zintra::util {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Url, EncodesWithUrlAlphabetAndNoPadding) {
    struct Case {
        std::string plain, encoded;
    } cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
        {"\xfb\xff\xbf", "-_-_"},  // the two URL-safe characters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64UrlEncode(bytes(c.plain)), c.encoded) << c.plain;
        auto decoded = base64UrlDecode(c.encoded);
        ASSERT_TRUE(decoded) << c.encoded;
        EXPECT_EQ(*decoded, bytes(c.plain));
    }
}

TEST(Base64Url, DecodingRules) {
    // CR and LF are skipped anywhere.
    EXPECT_EQ(base64UrlDecode("Zm\r\n9v\n"), bytes("foo"));
    // Non-zero unused bits in the last character are tolerated: "Zh" and "Zg" both give "f".
    EXPECT_EQ(base64UrlDecode("Zh"), bytes("f"));
    EXPECT_EQ(base64UrlDecode("Zm9"), base64UrlDecode("Zm8"));
    // Refused: padding, the standard alphabet's + and /, a lone last character, spaces.
    for (const char* bad : {"Zg==", "Zm9v+", "ab/c", "Zm9vY", "Zm 9v", "Zg\t"}) {
        EXPECT_FALSE(base64UrlDecode(bad)) << bad;
    }
}

TEST(Base64Url, RoundTripsEveryLength) {
    std::vector<std::uint8_t> data;
    for (int n = 0; n < 70; ++n) {
        auto text = base64UrlEncode(data);
        EXPECT_EQ(text.size(), (data.size() * 4 + 2) / 3);
        EXPECT_EQ(base64UrlDecode(text), data);
        data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
}

}  // namespace
}  // namespace zintra::util
