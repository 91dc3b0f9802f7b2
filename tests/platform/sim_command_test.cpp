/*
 * Checks the text form of simulator commands: parseCommand turns one line into a single command
 * value or nothing, and isSimLine decides whether a line belongs to the simulator at all. A table
 * pairs each input line with its expected optional command, so malformed lines are shown to give
 * nullopt as a whole rather than a partial command. The two functions are checked separately: a
 * line can be a sim line and still fail to parse, as "sim what" does.
 */
#include "platform/posix/sim_command.hpp"

#include <gtest/gtest.h>

namespace zintra::platform::sim {
namespace {

using host::Monitor;

// One table row; an empty command means the parser must reject the whole line.
struct ParseCase {
    const char* line;
    std::optional<Command> command;
};

// The rows pin the grammar: fill takes exactly six hex digits with no prefix, numbers are plain
// signed integers (so 1e3 fails), clipboard keeps the rest of the line verbatim, trailing spaces
// included, and decodes \r, \n and \\; a monitor is WxH followed by signed X and Y offsets (+-800
// is a negative offset), with at most one trailing * for the primary. A width of 16385 fails, and
// 16384x16384 fails on total area alone. Any extra word, a wrong case or a longer first word
// rejects the line.
TEST(SimCommand, ParsesEachCommandAndRejectsMalformedOnes) {
    const ParseCase cases[] = {
        {"sim busy", SetBusy{true}},
        {"sim calm", SetBusy{false}},
        {"sim desktop", ShowDesktop{}},
        {"sim fill 336699", Fill{0x336699}},
        {"sim fill ffffff", Fill{0xFFFFFF}},
        {"sim pixel 5 -6 FF0000", SetPixel{5, -6, 0xFF0000}},
        {"sim cursor 10 -5", SetCursor{10, -5}},
        {"sim clipboard hello  world ", CopyText{"hello  world "}},
        {"sim clipboard a\\r\\nb\\\\", CopyText{"a\r\nb\\"}},
        {"sim clipboard", CopyText{""}},
        {"sim clipboard-other", CopyOther{}},
        {"sim monitors 1920x1080+0+0*", SetMonitors{{Monitor{0, 0, 1920, 1080, true, false}}}},
        {"sim monitors 1280x1024-1280+0 1920x1080+0+0*",
         SetMonitors{{Monitor{-1280, 0, 1280, 1024, false, false}, Monitor{0, 0, 1920, 1080, true, false}}}},
        {"sim monitors 800x600+-800-600 0x0+0+0", SetMonitors{{Monitor{-800, -600, 800, 600, false, false},
                                                                Monitor{0, 0, 0, 0, false, false}}}},
        {"sim monitors", SetMonitors{}},
        // Malformed: ignored.
        {"sim", std::nullopt},
        {"sim busy now", std::nullopt},
        {"sim fill 33669", std::nullopt},
        {"sim fill 33669G", std::nullopt},
        {"sim fill #336699", std::nullopt},
        {"sim cursor 10", std::nullopt},
        {"sim cursor 1e3 4", std::nullopt},
        {"sim pixel 1 2", std::nullopt},
        {"sim monitors 1920x1080", std::nullopt},
        {"sim monitors 1920x1080+0+0**", std::nullopt},
        {"sim monitors 1920x1080+0+0 junk", std::nullopt},
        {"sim monitors -1920x1080+0+0", std::nullopt},
        {"sim monitors 16385x10+0+0", std::nullopt},
        {"sim monitors 16384x16384+0+0", std::nullopt},  // over the total area
        {"sim Busy", std::nullopt},
        {"simulate busy", std::nullopt},
        {"y", std::nullopt},
    };
    // The line is printed on failure so the broken row can be found in the table.
    for (const auto& c : cases) {
        EXPECT_EQ(parseCommand(c.line), c.command) << c.line;
    }
}

// Only the first word counts, so even an unknown subcommand is routed to the simulator, where
// parseCommand then drops it.
TEST(SimCommand, EveryLineStartingWithTheWordSimIsASimLine) {
    for (const char* line : {"sim", "sim busy", "sim what"}) EXPECT_TRUE(isSimLine(line)) << line;
    // A leading space or a longer word such as simulate makes the line ordinary input.
    for (const char* line : {"simulate", "y", "", " sim busy"}) EXPECT_FALSE(isSimLine(line)) << line;
}

}  // namespace
}  // namespace zintra::platform::sim
