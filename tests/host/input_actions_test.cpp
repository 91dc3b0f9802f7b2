// Input events, the mailto address and the relaunch command line.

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

// The fifth field marks the primary monitor and the sixth the whole-desktop entry, as
// MonitorList's expected values show.
const Monitor kSingle{0, 0, 1920, 1080, true, false};

// A pointer message: the move to the pixel of the shown monitor, then its
// button or wheel.
TEST(InputEvents, PointerMessagesMoveThenPressOrTurn) {
    const Monitor left{-1920, -200, 1920, 1080, false, false};
    const Monitor whole{-1920, -200, 3840, 1280, false, true};
    using V = std::vector<InputEvent>;
    // Coordinates are pixels of the shown monitor, clamped to it and then offset by its origin:
    // (5, 6) on left becomes (-1915, -194), and (5000, 4000) clamps to (1919, 1079), then becomes
    // (-1, 879). Actions 1 to 6 are down and up for left, right and middle, 7 is the wheel, and
    // any other value only moves.
    struct Case {
        const char* name;
        std::uint8_t action;
        std::int64_t x, y;
        Monitor mon;
        std::int16_t wheel;
        V events;
    } cases[] = {
        {"move on the primary", 0, 960, 540, kSingle, 0, {PointerMove{960, 540}}},
        {"far corner", 0, 1919, 1079, kSingle, 0, {PointerMove{1919, 1079}}},
        {"monitor left of and above the primary", 0, 0, 0, left, 0, {PointerMove{-1920, -200}}},
        {"whole desktop", 0, 3839, 1279, whole, 0, {PointerMove{1919, 1079}}},
        {"clamped to the monitor", 0, 5000, 4000, left, 0, {PointerMove{-1, 879}}},
        {"left down", 1, 5, 6, kSingle, 0, {PointerMove{5, 6}, ButtonChange{MouseButton::Left, true}}},
        {"left up", 2, 5, 6, kSingle, 0, {PointerMove{5, 6}, ButtonChange{MouseButton::Left, false}}},
        {"right down", 3, 5, 6, left, 0, {PointerMove{-1915, -194}, ButtonChange{MouseButton::Right, true}}},
        {"right up", 4, 5, 6, kSingle, 0, {PointerMove{5, 6}, ButtonChange{MouseButton::Right, false}}},
        {"middle down", 5, 5, 6, kSingle, 0, {PointerMove{5, 6}, ButtonChange{MouseButton::Middle, true}}},
        {"middle up", 6, 5, 6, kSingle, 0, {PointerMove{5, 6}, ButtonChange{MouseButton::Middle, false}}},
        {"wheel towards the user", 7, 5, 6, kSingle, -120, {PointerMove{5, 6}, WheelTurn{-120}}},
        {"fine wheel", 7, 5, 6, kSingle, 30, {PointerMove{5, 6}, WheelTurn{30}}},
        {"wheel delta of a move is ignored", 0, 5, 6, kSingle, -120, {PointerMove{5, 6}}},
        {"unknown action 8", 8, 5, 6, kSingle, -120, {PointerMove{5, 6}}},
        {"unknown action 255", 255, 5, 6, kSingle, 0, {PointerMove{5, 6}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pointerEvents(c.action, c.x, c.y, c.mon, c.wheel), c.events) << c.name;
}

TEST(InputEvents, KeyMessagesKeepScanCodeAndExtendedBit) {
    using V = std::vector<InputEvent>;
    // Arguments are (down, scan code, extended) while KeyChange holds (scan code, extended, down).
    EXPECT_EQ(keyEvents(true, 0x1E, false), (V{KeyChange{0x1E, false, true}}));
    EXPECT_EQ(keyEvents(false, 0x4D, true), (V{KeyChange{0x4D, true, false}}));
    EXPECT_EQ(keyEvents(true, 0x1D, true), (V{KeyChange{0x1D, true, true}}));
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
    // Returns the byte length of the first n UTF-8 characters, capped at the text's end: 2-, 3-
    // and 4-byte sequences give 9 bytes for 3 characters, and each invalid byte counts as one
    // character.
    for (const auto& c : cases) EXPECT_EQ(prefixOfCharacters(c.text, c.characters), c.bytes) << c.text;
}

// A text typed in pieces, each one effect, with the pauses the platform asks
// for between them: whole, or cut short when the session ends.
TEST(TextTyping, EachPieceIsOneEffectAndPausesPassOutsideIt) {
    testing::FakeDesktop desktop;
    desktop.paceTyping(5, std::chrono::milliseconds(200));
    const Clock clock(1000.0);
    std::string text;
    // 40 characters, with the 14 at indexes divisible by three being three-byte sequences, so
    // pieces cut on bytes alone would split them.
    for (int i = 0; i < 40; ++i) text += i % 3 == 0 ? "\xE4\xB8\xAD" : "b";
    int effects = 0;
    const EffectRunner gate = [&](const std::function<void()>& fn) {
        ++effects;
        fn();
        return true;
    };
    EXPECT_TRUE(typeInPieces(desktop, clock, text, gate, {}));
    EXPECT_EQ(desktop.typed(), text);
    // The desktop takes 5 characters a call, so 40 characters need 8 calls, each run through the
    // gate once.
    EXPECT_EQ(effects, 8) << "40 characters, 5 a call";
    for (const auto& piece : desktop.typedPieces()) EXPECT_EQ(prefixOfCharacters(piece, 5), piece.size()) << piece;

    testing::FakeDesktop cut;
    int allowed = 2;
    const EffectRunner ending = [&](const std::function<void()>& fn) {
        if (allowed-- <= 0) return false;
        fn();
        return true;
    };
    // The unpaced desktop takes kTextPieceCharacters a piece; the runner allows two pieces and
    // refuses the third, so typing stops and reports false.
    EXPECT_FALSE(typeInPieces(cut, clock, std::string(100, 'c'), ending, {}));
    EXPECT_EQ(cut.typed(), std::string(2 * kTextPieceCharacters, 'c')) << "nothing after the session ended";

    std::stop_source stop;
    testing::FakeDesktop paused;
    // On the 1000-times clock an hour's pause still lasts 3.6 s of real time; the stop after 20 ms
    // must end it right after the first character.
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
    // The primary comes first whatever the input order, then other monitors, then the virtual
    // screen as a whole-desktop entry.
    auto list = monitorList({secondary, kSingle}, {-1920, -200, 3840, 1280}, {0, 0, 1920, 1080});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], kSingle);
    EXPECT_EQ(list[1], secondary);
    EXPECT_EQ(list[2], (Monitor{-1920, -200, 3840, 1280, false, true}));
    // A single monitor gets no whole-desktop entry.
    EXPECT_EQ(monitorList({kSingle}, {0, 0, 1920, 1080}, {}).size(), 1u);
    // With no monitors, the primary screen rectangle becomes the only monitor, marked primary.
    auto fallback = monitorList({}, {}, {0, 0, 1366, 768});
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0], (Monitor{0, 0, 1366, 768, true, false}));
}

TEST(MailTo, EncodesLikeAPathSegment) {
    EXPECT_EQ(percentEncodePathSegment(Texts(false).emailSubject()), "Can%20you%20help%20me%20with%20my%20computer%3F");
    EXPECT_EQ(percentEncodePathSegment(Texts(true).emailSubject()),
              "Pouvez-vous%20m%27aider%20sur%20mon%20ordinateur%20%3F");
    // Unreserved characters and $&+:=@ stay; slash, hash, question mark, comma, semicolon,
    // apostrophe, space, newline and every non-ASCII byte are encoded.
    EXPECT_EQ(percentEncodePathSegment("a-._~$&+:=@b/#?,;'\xC3\xA9 \n"), "a-._~$&+:=@b%2F%23%3F%2C%3B%27%C3%A9%20%0A");
    const std::string body = Texts(false).emailBody("https://x.test/zintra/#room.key", "", "https://x.test/zintra/");
    EXPECT_EQ(mailtoAddress("S", body),
              "mailto:?subject=S&body=Open%20this%20link%20to%20see%20my%20screen:%20https:%2F%2Fx.test%2Fzintra%2F%23"
              "room.key%0Aor%20enter%20the%20code%20%20at%20https:%2F%2Fx.test%2Fzintra%2F");
}

TEST(Relaunch, Parameters) {
    // Resume and secret always come first; -short, -channel and -helper-name follow only when
    // their values are non-empty.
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
