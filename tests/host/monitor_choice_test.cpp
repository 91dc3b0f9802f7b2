// Which monitor a stream shows and when the viewer gets a new hello.

#include "host/monitor_choice.hpp"

#include <gtest/gtest.h>

namespace zintra::host {
namespace {

// Each monitor is x, y, width, height and two flags. The first flag is set only on the primary;
// the second is set only on the spanning entries, whose widths add up the rest: 1920 + 1280 =
// 3200, and 1280 + 1920 + 1280 = 4480 from x -1280.
const Monitor kPrimary{0, 0, 1920, 1080, true, false};
const Monitor kRight{1920, 0, 1280, 1024, false, false};
const Monitor kLeft{-1280, 0, 1280, 720, false, false};
const Monitor kAll2{0, 0, 3200, 1080, false, true};
const Monitor kAll3{-1280, 0, 4480, 1080, false, true};
const std::vector<Monitor> kOne{kPrimary};
const std::vector<Monitor> kTwo{kPrimary, kRight, kAll2};
// Each list ends with its spanning entry. kThree puts kLeft second, so kRight moves from index 1
// in kTwo to index 2 here, and the spanning entry moves from 2 to 3.
const std::vector<Monitor> kThree{kPrimary, kLeft, kRight, kAll3};

TEST(MonitorChoice, FollowsPicksAndChangesOfTheList) {
    // list is the monitors now, offered is the list the last hello went out with (empty before the
    // first), shown is the index on screen and picked is the viewer's choice, if any.
    struct Case {
        const char* name;
        std::vector<Monitor> list, offered;
        std::size_t shown;
        std::optional<std::size_t> picked;
        MonitorChoice expected;
    } cases[] = {
        {"the first hello shows the primary", kTwo, {}, 0, std::nullopt, {0, true}},
        {"a pick on the first cycle", kTwo, {}, 0, 1, {1, true}},
        {"nothing changed", kTwo, kTwo, 1, std::nullopt, {1, false}},
        {"a pick, even of the monitor shown", kTwo, kTwo, 1, 1, {1, true}},
        {"a pick out of range shows the primary", kTwo, kTwo, 1, 7, {0, true}},
        {"a monitor plugged in: the primary stays", kTwo, kOne, 0, std::nullopt, {0, true}},
        {"a monitor plugged in before the shown one", kThree, kTwo, 1, std::nullopt, {2, true}},
        {"the whole desktop stays the whole desktop", kThree, kTwo, 2, std::nullopt, {3, true}},
        {"the shown monitor unplugged: the primary", kOne, kTwo, 1, std::nullopt, {0, true}},
        {"the shown monitor resized: the primary", {kPrimary, {1920, 0, 1600, 900, false, false}, kAll2}, kTwo, 1,
         std::nullopt, {0, true}},
        {"another monitor becomes primary: the same screen stays",
         {{1920, 0, 1280, 1024, true, false}, {0, 0, 1920, 1080, false, false}, kAll2}, kTwo, 0, std::nullopt,
         {1, true}},
    };
    // Every case checks both the chosen index and whether a new hello is due. For example, kThree
    // against kTwo with 1 shown keeps the screen at 1920,0, which is now index 2.
    for (const auto& c : cases) {
        const auto got = chooseMonitor(c.list, c.offered, c.shown, c.picked);
        EXPECT_EQ(got.index, c.expected.index) << c.name;
        EXPECT_EQ(got.newHello, c.expected.newHello) << c.name;
    }
}

}  // namespace
}  // namespace zintra::host
