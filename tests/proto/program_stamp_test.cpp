// The stamp a relay writes into the program it serves: what may go in, and
// that the program takes nothing else out of it.

#include "proto/program_stamp.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zintra::proto {
namespace {

// Copies the string's bytes as they are, embedded zero bytes included.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Pads the text with zero bytes to kStampAreaSize, the size encodeStamp produces, so hand-written
// stamp text can be given to decodeStamp.
std::vector<std::uint8_t> area(std::string text) {
    text.resize(kStampAreaSize, '\0');
    return bytesOf(text);
}

// An accepted origin is http or https plus a host name, IPv4 or bracketed IPv6 host, with an
// optional port from 1 to 65535. Anything after the host and port is refused: a path (even a lone
// "/"), user info, a query, a fragment, an empty port or a newline. An empty label or one that
// starts with '-' is refused too.
TEST(ProgramStamp, OriginsAreSchemeHostAndPortOnly) {
    struct Case {
        const char* origin;
        bool valid;
    };
    const Case cases[] = {
        {"https://relay.example.org", true},
        {"http://127.0.0.1:8080", true},
        {"https://[::1]:8443", true},
        {"http://[fe80::1]", true},
        {"https://a-b.c1.example", true},
        {"https://relay.example.org:65535", true},
        {"https://relay.example.org/", false},
        {"https://relay.example.org/zintra/", false},
        {"https://relay.example.org:65536", false},
        {"https://relay.example.org:0", false},
        {"https://relay.example.org:", false},
        {"https://user@relay.example.org", false},
        {"https://relay.example.org?x=1", false},
        {"https://relay.example.org#x", false},
        {"https://relay example.org", false},
        {"https://-relay.example.org", false},
        {"https://relay..example.org", false},
        {"https://", false},
        {"ftp://relay.example.org", false},
        {"javascript://x", false},
        {"relay.example.org", false},
        {"https://relay.example.org\n-relay", false},
        {"https://[::1", false},
        {"https://[::1]x", false},
        {"https://[zz::1]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validOrigin(c.origin), c.valid) << c.origin;
}

// Outer spaces are trimmed and control characters inside are removed rather than cut at, so
// "Bob\nrelay=evil" keeps its tail. Any invalid UTF-8, even a cut-off last byte, empties the whole
// name. The 64-byte cap never splits a character: 63 'x' plus the two-byte é makes 65, so é is
// dropped whole.
TEST(ProgramStamp, HelperNamesAreCleaned) {
    struct Case {
        std::string raw, clean;
    };
    const Case cases[] = {
        {"Alice", "Alice"},
        {"  Zoé Martin  ", "Zoé Martin"},
        {"Bob\nrelay=evil\r\t", "Bobrelay=evil"},
        {std::string("Nul\0here", 8), "Nulhere"},
        {"\xFF\xFE", ""},
        {"abc\xC3", ""},
        {std::string(70, 'x'), std::string(64, 'x')},
        {std::string(63, 'x') + "é", std::string(63, 'x')},  // é would make 65 bytes
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanStampHelper(c.raw), c.clean) << c.raw;
}

// Each encoding fills the whole area and ends in a zero byte, and decoding it gives back an equal
// stamp. The addresses turn https into wss and http into ws, and flagsOf leaves out -helper-name
// and -channel when they are empty, as stamps[1] shows.
TEST(ProgramStamp, RoundTripsAndAddresses) {
    const std::vector<ProgramStamp> stamps = {
        {"https://relay.example.org", "Zoé", "helpChan0001.AbC-_9"},
        {"http://127.0.0.1:8080", "", ""},
        {"https://[::1]:8443", std::string(64, 'h'), ""},
    };
    for (const auto& s : stamps) {
        const auto encoded = encodeStamp(s);
        ASSERT_TRUE(encoded) << s.origin;
        EXPECT_EQ(encoded->size(), kStampAreaSize);
        EXPECT_EQ(encoded->back(), '\0');
        EXPECT_EQ(decodeStamp(bytesOf(*encoded)), s) << s.origin;
    }
    EXPECT_EQ(relayAddressOf("https://relay.example.org"), "wss://relay.example.org/zintra/ws");
    EXPECT_EQ(relayAddressOf("http://127.0.0.1:8080"), "ws://127.0.0.1:8080/zintra/ws");
    EXPECT_EQ(siteAddressOf("https://[::1]:8443"), "https://[::1]:8443/zintra/");
    EXPECT_EQ(flagsOf(stamps[0]), (std::vector<std::string>{"-relay", "wss://relay.example.org/zintra/ws", "-site",
                                                            "https://relay.example.org/zintra/", "-helper-name", "Zoé",
                                                            "-channel", "helpChan0001.AbC-_9"}));
    EXPECT_EQ(flagsOf(stamps[1]), (std::vector<std::string>{"-relay", "ws://127.0.0.1:8080/zintra/ws", "-site",
                                                            "http://127.0.0.1:8080/zintra/"}));
}

// The encoder refuses input rather than cleaning it, so a helper with a leading space fails. Among
// channels, "a.b.c" with two dots and "a/b.c" with a slash fail, while "helpChan0001.AbC-_9"
// passes.
TEST(ProgramStamp, EncodingRefusesWhatCouldDoMoreThanPointAtARelay) {
    EXPECT_FALSE(encodeStamp({"https://relay.example.org/x", "", ""}));
    EXPECT_FALSE(encodeStamp({"https://relay.example.org", "Bob\nchannel=a.b", ""}));
    EXPECT_FALSE(encodeStamp({"https://relay.example.org", " Bob", ""}));
    EXPECT_FALSE(encodeStamp({"https://relay.example.org", "", "a.b.c"}));
    EXPECT_FALSE(encodeStamp({"https://relay.example.org", "", "a/b.c"}));
}

// An all-zero area, as the program is built, is no stamp. A stamp must begin "zintra-stamp 1",
// have origin exactly once, and use only known fields. Every line must be key=value ending in
// "\n", and only zero bytes may follow the text, up to a final zero.
TEST(ProgramStamp, DecodingTakesOnlyAWellFormedStamp) {
    EXPECT_FALSE(decodeStamp(std::vector<std::uint8_t>(kStampAreaSize, 0))) << "as built";
    const std::string good = "zintra-stamp 1\norigin=https://relay.example.org\n";
    ASSERT_TRUE(decodeStamp(area(good)));
    struct Case {
        const char* why;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> full(kStampAreaSize, 'x');
    std::vector<std::uint8_t> trailing = area(good);
    // One 'x' placed 10 bytes from the end, after the zero that ends the text, is enough to refuse
    // the stamp.
    trailing[kStampAreaSize - 10] = 'x';
    const Case cases[] = {
        {"no terminating zero", full},
        {"bytes after the text", trailing},
        {"other version", area("zintra-stamp 2\norigin=https://relay.example.org\n")},
        {"no origin", area("zintra-stamp 1\nhelper=Bob\n")},
        {"bad origin", area("zintra-stamp 1\norigin=https://relay.example.org/../x\n")},
        {"origin twice", area(good + "origin=https://other.example\n")},
        {"unknown field", area(good + "exec=calc.exe\n")},
        {"unterminated line", area(good + "helper=Bob")},
        {"line without =", area(good + "helper\n")},
        {"empty helper", area(good + "helper=\n")},
        {"uncleaned helper", area(good + "helper= Bob\n")},
        {"bad channel", area(good + "channel=a\n")},
    };
    for (const auto& c : cases) EXPECT_FALSE(decodeStamp(c.bytes)) << c.why;
}

}  // namespace
}  // namespace zintra::proto
