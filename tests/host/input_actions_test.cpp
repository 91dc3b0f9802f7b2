// Input records, the mailto address and the relaunch command line.

#include <gtest/gtest.h>

#include <thread>

#include "host/actions.hpp"
#include "host/input_records.hpp"
#include "host/monitor_list.hpp"
#include "host/text_typing.hpp"
#include "host/texts.hpp"
#include "fakes.hpp"

namespace zintra::host {
namespace {

const Monitor kSingle{0, 0, 1920, 1080, true, false};

TEST(InputRecords, PointerMapsOntoTheVirtualDesktop) {
    struct Case {
        const char* name;
        Monitor mon;
        Rectangle64 vs;
        std::int64_t x, y;
        std::int32_t dx, dy;
    } cases[] = {
        {"left edge", kSingle, {0, 0, 1920, 1080}, 0, 0, 0, 0},
        {"right edge", kSingle, {0, 0, 1920, 1080}, 1919, 1079, 65535, 65535},
        {"centre", kSingle, {0, 0, 1920, 1080}, 960, 540, 32784, 32797},
        {"right monitor", {1920, 0, 1920, 1080, false, false}, {0, 0, 3840, 1080}, 100, 0, 34483, 0},
        {"monitor left of primary", {-1920, 0, 1920, 1080, false, false}, {-1920, 0, 3840, 1080}, 0, 0, 0, 0},
        {"whole desktop", {-1920, 0, 3840, 1080, false, true}, {-1920, 0, 3840, 1080}, 3839, 0, 65535, 0},
    };
    for (const auto& c : cases) {
        auto r = mouseRecords(0, c.x, c.y, c.mon, c.vs, 0);
        ASSERT_EQ(r.size(), 1u) << c.name;
        EXPECT_EQ(r[0].dx, c.dx) << c.name;
        EXPECT_EQ(r[0].dy, c.dy) << c.name;
        EXPECT_EQ(r[0].flags, 0xC001u) << c.name;
        EXPECT_EQ(r[0].type, 0u);
    }
}

TEST(InputRecords, ButtonsAndWheelFollowTheMove) {
    const Rectangle64 vs{0, 0, 1920, 1080};
    const std::uint32_t flags[] = {0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x800};
    for (std::uint8_t action = 1; action <= 7; ++action) {
        auto r = mouseRecords(action, 5, 5, kSingle, vs, -120);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].flags, flags[action - 1]);
        EXPECT_EQ(r[1].dx, 0);
        EXPECT_EQ(r[1].mouseData, action == 7 ? 0xFFFFFF88u : 0u);
    }
    for (std::uint8_t action : {0, 8, 255}) EXPECT_EQ(mouseRecords(action, 5, 5, kSingle, vs, -120).size(), 1u);
}

TEST(InputRecords, KeysAndText) {
    EXPECT_EQ(keyRecords(true, 0x1E, false)[0].flags, 0x0008u);
    EXPECT_EQ(keyRecords(false, 0x4D, true)[0].flags, 0x000Bu);
    EXPECT_EQ(keyRecords(true, 0x4D, true)[0].flags, 0x0009u);
    EXPECT_EQ(keyRecords(false, 0x1E, false)[0].flags, 0x000Au);
    EXPECT_EQ(keyRecords(true, 0x1E, false)[0].scan, 0x1E);

    auto units = [](std::string_view text) {
        std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
        for (const auto& r : textRecords(text)) out.emplace_back(r.scan, r.flags);
        return out;
    };
    using V = std::vector<std::pair<std::uint16_t, std::uint32_t>>;
    EXPECT_EQ(units("\xC3\xA9"), (V{{0xE9, 4}, {0xE9, 6}}));
    EXPECT_EQ(units("\xF0\x9F\x98\x80"), (V{{0xD83D, 4}, {0xD83D, 6}, {0xDE00, 4}, {0xDE00, 6}}));
    EXPECT_EQ(units("\n"), (V{{0x0A, 4}, {0x0A, 6}}));
    EXPECT_EQ(units("\xFF"), (V{{0xFFFD, 4}, {0xFFFD, 6}}));
}

TEST(TextTyping, PiecesEndOnCharacterBoundaries) {
    struct Case {
        std::string_view text;
        std::size_t characters, bytes;
    } cases[] = {
        {"abc", 2, 2},
        {"abc", 5, 3},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", 3, 9},
        {"\xF0\x9F\x98\x80", 1, 4},
        {"\xFF\xFE" "a", 2, 2},  // an invalid byte is a character of its own
        {"", 4, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(prefixOfCharacters(c.text, c.characters), c.bytes) << c.text;
}

// A text typed in pieces, each one effect, with the pauses the platform asks
// for between them: whole, or cut short when the session ends.
TEST(TextTyping, EachPieceIsOneEffectAndPausesPassOutsideIt) {
    testing::FakeDesktop desktop;
    desktop.paceTyping(5, std::chrono::milliseconds(200));
    const Clock clock(1000.0);
    std::string text;
    for (int i = 0; i < 40; ++i) text += i % 3 == 0 ? "\xE4\xB8\xAD" : "b";
    int effects = 0;
    const EffectRunner gate = [&](const std::function<void()>& fn) {
        ++effects;
        fn();
        return true;
    };
    EXPECT_TRUE(typeInPieces(desktop, clock, text, gate, {}));
    EXPECT_EQ(desktop.typed(), text);
    EXPECT_EQ(effects, 8) << "40 characters, 5 a call";
    for (const auto& piece : desktop.typedPieces()) EXPECT_EQ(prefixOfCharacters(piece, 5), piece.size()) << piece;

    testing::FakeDesktop cut;
    int allowed = 2;
    const EffectRunner ending = [&](const std::function<void()>& fn) {
        if (allowed-- <= 0) return false;
        fn();
        return true;
    };
    EXPECT_FALSE(typeInPieces(cut, clock, std::string(100, 'c'), ending, {}));
    EXPECT_EQ(cut.typed(), std::string(2 * kTextPieceCharacters, 'c')) << "nothing after the session ended";

    std::stop_source stop;
    testing::FakeDesktop paused;
    paused.paceTyping(1, std::chrono::hours(1));
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    EXPECT_FALSE(typeInPieces(paused, clock, "abc", gate, stop.get_token()));
    EXPECT_EQ(paused.typed(), "a") << "a pause ends on stop";
}

TEST(MonitorList, PrimaryFirstThenWholeDesktop) {
    const Monitor secondary{-1920, -200, 1920, 1080, false, false};
    auto list = monitorList({secondary, kSingle}, {-1920, -200, 3840, 1280}, {0, 0, 1920, 1080});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], kSingle);
    EXPECT_EQ(list[1], secondary);
    EXPECT_EQ(list[2], (Monitor{-1920, -200, 3840, 1280, false, true}));
    EXPECT_EQ(monitorList({kSingle}, {0, 0, 1920, 1080}, {}).size(), 1u);
    auto fallback = monitorList({}, {}, {0, 0, 1366, 768});
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0], (Monitor{0, 0, 1366, 768, true, false}));
}

TEST(MailTo, EncodesLikeAPathSegment) {
    EXPECT_EQ(percentEncodePathSegment(Texts(false).emailSubject()), "Can%20you%20help%20me%20with%20my%20computer%3F");
    EXPECT_EQ(percentEncodePathSegment(Texts(true).emailSubject()),
              "Pouvez-vous%20m%27aider%20sur%20mon%20ordinateur%20%3F");
    EXPECT_EQ(percentEncodePathSegment("a-._~$&+:=@b/#?,;'\xC3\xA9 \n"), "a-._~$&+:=@b%2F%23%3F%2C%3B%27%C3%A9%20%0A");
    const std::string body = Texts(false).emailBody("https://x.test/zintra/#room.key", "", "https://x.test/zintra/");
    EXPECT_EQ(mailtoAddress("S", body),
              "mailto:?subject=S&body=Open%20this%20link%20to%20see%20my%20screen:%20https:%2F%2Fx.test%2Fzintra%2F%23"
              "room.key%0Aor%20enter%20the%20code%20%20at%20https:%2F%2Fx.test%2Fzintra%2F");
}

TEST(Relaunch, Parameters) {
    const RelaunchIdentity id{"abcdefghijkl", "0123456789-_ABCDEFGHIJ", "12345", "ABCD"};
    const std::string base = "-resume abcdefghijkl.0123456789-_ABCDEFGHIJ -secret 12345";
    struct Case {
        RelaunchIdentity id;
        std::string channel, helper, expected;
    } cases[] = {
        {id, "", "", base + " -short ABCD"},
        {{id.room, id.key, id.secret, ""}, "", "", base},
        {id, "chan.key", "Bob \"the\" O'Neil", base + " -short ABCD -channel chan.key -helper-name \"Bob the O'Neil\""},
        {id, "", "back\\", base + " -short ABCD -helper-name \"back\\\\\""},
        {id, "a b", "", base + " -short ABCD -channel \"a b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(relaunchParameters(c.id, c.channel, c.helper), c.expected);
}

}  // namespace
}  // namespace zintra::host
