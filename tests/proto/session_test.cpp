/*
 * Checks the pieces of a session link. NewSession's 12-character room and 22-character key must
 * read back through ParseFragment as "room.key". ParseFragment must give one fixed error text for
 * each kind of bad input, and ValidRoom is tested on its own. randomDigits must spread its digits
 * evenly. A parse result is tested for truth, read through ->room and ->key, and a failed one
 * carries its error in message().
 */
#include "proto/session.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "util/base64url.hpp"

namespace zintra::proto {
namespace {

TEST(Session, NewSessionGivesFreshRoomAndKeyThatParse) {
    std::set<std::string> rooms;
    for (int i = 0; i < 20; ++i) {
        auto s = NewSession();
        ASSERT_EQ(s.room.size(), 12u);
        ASSERT_EQ(s.key.size(), 22u);
        EXPECT_TRUE(ValidRoom(s.room));
        auto f = ParseFragment(s.room + "." + s.key);
        ASSERT_TRUE(f) << f.message();
        EXPECT_EQ(f->room, s.room);
        // The key comes back as bytes, so encoding it again must give the same 22 characters that
        // NewSession handed out.
        EXPECT_EQ(util::base64UrlEncode(f->key), s.key);
        rooms.insert(s.room);
    }
    // Twenty distinct rooms from twenty calls show that each call draws a fresh room.
    EXPECT_EQ(rooms.size(), 20u);
}

TEST(Session, ParseFragmentAcceptsOneLeadingHash) {
    const std::string frag = "AAAAAAAAAAAA.AAAAAAAAAAAAAAAAAAAAAA";
    auto plain = ParseFragment(frag);
    auto hashed = ParseFragment("#" + frag);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(hashed);
    EXPECT_EQ(plain->room, hashed->room);
    EXPECT_EQ(plain->key, hashed->key);
    // Only one leading '#' is stripped. The second stays in the room part, so the room check fails
    // rather than the link check.
    EXPECT_EQ(ParseFragment("##" + frag).message(), "invalid room");
}

// "invalid link" covers text without exactly one '.', whether there is none or two. Room faults
// are caught whenever the link splits, even with a good key. Key faults cover 21 or 24 characters
// and a '+', which is outside base64url.
TEST(Session, ParseFragmentErrors) {
    const std::string room = "abcdefghijkl", key = "0123456789-_ABCDEFGHIJ";
    struct Case {
        std::string text, error;
    } cases[] = {
        {"", "invalid link"},
        {room + key, "invalid link"},
        {room + "." + key + ".", "invalid link"},
        {room.substr(0, 11) + "." + key, "invalid room"},
        {room + "m." + key, "invalid room"},
        {"abcdefghijk=." + key, "invalid room"},
        {"abcdef\nghijkl." + key, "invalid room"},  // decodes to 9 bytes, yet not a room
        {"abcdefghij\r\nkl." + key, "invalid room"},
        {room + "." + key.substr(0, 21), "invalid key"},
        {room + "." + key + "AA", "invalid key"},
        {room + "." + key.substr(0, 21) + "+", "invalid key"},
    };
    for (const auto& c : cases) {
        auto r = ParseFragment(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.message(), c.error) << c.text;
    }
}

TEST(Session, ValidRoom) {
    EXPECT_TRUE(ValidRoom("abcdefghijkl"));
    EXPECT_FALSE(ValidRoom("abcdef\nghijkl"));  // still decodes to 9 bytes, but 13 characters
    EXPECT_FALSE(ValidRoom("abcdefghijk*"));
    EXPECT_FALSE(ValidRoom("abcdefghijk"));
    EXPECT_FALSE(ValidRoom(""));
}

// The bounds sit about six standard deviations out (250/42 ≈ 6, 120/19 ≈ 6.3), so an even
// generator almost never fails them.
TEST(Session, RandomDigitsAreUniformIncludingZeroFirst) {
    std::array<int, 10> counts{}, firstCounts{};
    const int draws = 4000;
    for (int i = 0; i < draws; ++i) {
        auto d = randomDigits(5);
        ASSERT_EQ(d.size(), 5u);
        for (char c : d) {
            ASSERT_TRUE(c >= '0' && c <= '9');
            ++counts[c - '0'];
        }
        // The first digit is tallied on its own, so a generator that never led with '0' would
        // leave firstCounts[0] near 0, far under 400 - 120.
        ++firstCounts[d[0] - '0'];
    }
    // 20,000 digits: each expected 2,000 (sd about 42); first position 400 (sd about 19).
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(counts[i], 2000, 250) << i;
        EXPECT_NEAR(firstCounts[i], 400, 120) << i;
    }
}

}  // namespace
}  // namespace zintra::proto
