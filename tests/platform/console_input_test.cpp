/*
 * Tests how ConsoleInput routes terminal lines: as the answer to a pending consent question, as
 * sim commands that change the simulated desktop and clipboard, or as button presses. The fixture
 * connects TerminalUi, SimDesktop and SimClipboard to one LineLog. A test can therefore wait until
 * a question has been printed before feeding lines.
 */
#include "platform/posix/console_input.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "line_log.hpp"

namespace zintra::platform {
namespace {

class ConsoleInputTest : public ::testing::Test {
protected:
    std::future<bool> ask() {
        // askConsent blocks until it is answered, so it runs on its own thread; each test waits
        // for "consent Allow?" in the log before answering.
        return std::async(std::launch::async, [this] { return ui.askConsent("Zintra", "Allow?", {}); });
    }
    std::vector<host::Monitor> monitors() { return desktop.enumerateMonitors(); }

    // Declared first so it outlives the objects writing to its stream, since members are destroyed
    // in reverse order.
    testing::LineLog log;
    TerminalOutput terminal{log.stream()};
    TerminalUi ui{terminal};
    host::Clock clock{0};
    SimDesktop desktop{terminal, clock};
    SimClipboard clipboard{terminal};
    ConsoleInput input{ui, desktop, clipboard};
};

// While a question is pending, sim lines are still run as commands, even an unknown one, and only
// "yes" answers it; the trailing \r shows carriage returns are stripped.
TEST_F(ConsoleInputTest, SimLinesBetweenQuestionAndAnswerAreCommandsNotAnswers) {
    auto answer = ask();
    ASSERT_TRUE(log.waitFor("consent Allow?"));
    input.handleLine("sim clipboard copied while asked");
    input.handleLine("sim no-such-command");
    input.handleLine("sim monitors 800x600+0+0*");
    input.handleLine("yes\r");
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(clipboard.readText(), "copied while asked");
    EXPECT_EQ(monitors(), (std::vector<host::Monitor>{{0, 0, 800, 600, true, false}}));
}

TEST_F(ConsoleInputTest, LinesWithoutAQuestionAreIgnored) {
    // Answers typed with no question pending are neither kept for a later question nor run as
    // clipboard commands.
    const auto seq = clipboard.changeCount();
    input.handleLine("y");
    input.handleLine("hello");
    auto answer = ask();
    ASSERT_TRUE(log.waitFor("consent Allow?"));
    input.handleLine("n");
    EXPECT_FALSE(answer.get());
    EXPECT_EQ(clipboard.changeCount(), seq);
}

TEST_F(ConsoleInputTest, RunReadsToTheEndThenRefusesConsent) {
    // The escaped \n in the first text is decoded, and "three" replaces the earlier contents. Once
    // run reaches the end of input, a later question is refused.
    std::istringstream in("sim clipboard one\\ntwo\nsim clipboard-other\nsim clipboard three\n");
    input.run(in);
    EXPECT_EQ(clipboard.readText(), "three");
    EXPECT_FALSE(ask().get());
}

TEST_F(ConsoleInputTest, ScriptCommandsAreSeparatedBySemicolonsOrLineBreaksAndNeedNoPrefix) {
    // Both ; and line breaks separate commands, and sim is optional. In "1280x1024-1280+0" the
    // minus sign gives x = -1280, and * marks the primary monitor.
    input.applyScript("monitors 1280x1024-1280+0 1920x1080+0+0*; cursor 5 6\nsim clipboard from script;y");
    EXPECT_EQ(monitors(), (std::vector<host::Monitor>{{-1280, 0, 1280, 1024, false, false},
                                                      {0, 0, 1920, 1080, true, false}}));
    EXPECT_EQ(desktop.cursorPos(), (std::pair<std::int64_t, std::int64_t>{5, 6}));
    EXPECT_EQ(clipboard.readText(), "from script");
}

TEST_F(ConsoleInputTest, TheClipboardCountsEveryChangeAndReportsOnlyTheProgramsOwnWrites) {
    const auto before = clipboard.changeCount();
    input.handleLine("sim clipboard user text");
    input.handleLine("sim clipboard-other");
    EXPECT_EQ(clipboard.readText(), std::nullopt);
    EXPECT_TRUE(clipboard.writeText("from\nhelper"));
    // Three changes are counted: the user's text, another program's content and the program's own
    // write. Only the last is logged, with its line break escaped.
    EXPECT_EQ(clipboard.changeCount(), before + 3);
    EXPECT_EQ(clipboard.readText(), "from\nhelper");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"clipboard from\\nhelper"});
}

}  // namespace
}  // namespace zintra::platform

namespace zintra::platform {
namespace {

TEST_F(ConsoleInputTest, PressLinesGoToTheButtonHandlerNotToTheQuestion) {
    std::vector<std::string> pressed;
    // Lines beginning "press " pass the button name to the handler, with \r stripped, and leave
    // the question waiting for "n".
    input.onPress([&](std::string_view button) { pressed.emplace_back(button); });
    auto answer = ask();
    ASSERT_TRUE(log.waitFor("consent Allow?"));
    input.handleLine("press stop");
    input.handleLine("press copy\r");
    input.handleLine("n");
    EXPECT_FALSE(answer.get());
    EXPECT_EQ(pressed, (std::vector<std::string>{"stop", "copy"}));
}

}  // namespace
}  // namespace zintra::platform
