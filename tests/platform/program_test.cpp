// Runs the zintra executable itself: command line, first lines, signals.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "child_process.hpp"

namespace zintra::platform {
namespace {

using zintra::testing::ChildProcess;

struct CommandLineCase {
    std::vector<std::string> args;
    int status;
    const char* stderrHas;
};

TEST(Program, HelpAndBadCommandLinesEndAtOnce) {
    const CommandLineCase cases[] = {
        {{"-h"}, 0, "-relay string"},
        {{"--help"}, 0, "-relay string"},
        {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
        {{"-relay"}, 2, "flag needs an argument: -relay"},
        {{"-site=x", "--secret"}, 2, "flag needs an argument: -secret"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{ZINTRA_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess child(argv, {.pipes = true});
        ASSERT_TRUE(child.running());
        child.closeStdin();
        EXPECT_EQ(child.readLine(), std::nullopt) << "nothing on stdout";
        EXPECT_NE(child.readStderr().find(c.stderrHas), std::string::npos) << c.args[0];
        EXPECT_EQ(child.wait(), c.status) << c.args[0];
    }
}

struct StartCase {
    std::map<std::string, std::string> env;
    const char* title;
    const char* connecting;
    bool adminLabel;
};

TEST(Program, ShowsTitleLinkAndStatusThenRunsUntilSignalled) {
    const StartCase cases[] = {
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "C"}}, "title Zintra 1.2.1", "status 0 Connecting…", true},
        {{{"LC_ALL", "fr_FR.UTF-8"}}, "title Zintra 1.2.1", "status 0 Connexion…", true},
        {{{"LC_ALL", "C"}, {"ZINTRA_SIM_ADMIN", "1"}}, "title Zintra 1.2.1 (administrator)", "status 0 Connecting…",
         false},
    };
    const std::string site = "http://127.0.0.1:1/zintra/";
    for (const auto& c : cases) {
        // Nothing listens on port 1: the dial fails at once.
        ChildProcess child({ZINTRA_EXE, "-relay", "ws://127.0.0.1:1/zintra/ws", "-site", site},
                           {.env = c.env, .pipes = true});
        ASSERT_TRUE(child.running());
        const auto lines = child.readUntil(c.connecting);
        ASSERT_FALSE(lines.empty()) << c.title;
        EXPECT_EQ(lines.front(), c.title);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_TRUE(lines[lines.size() - 2].starts_with("link " + site + "#")) << lines[lines.size() - 2];
        const bool hasAdmin = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("label admin ");
        });
        EXPECT_EQ(hasAdmin, c.adminLabel) << c.title;
        const auto next = child.readLine();
        ASSERT_TRUE(next.has_value());
        EXPECT_TRUE(next->starts_with("status 2 ")) << *next;

        child.closeStdin();  // the end of input does not end the program
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(), 0) << c.title;
    }
}

TEST(Program, TakesItsScriptFromTheEnvironmentAndEndsOnSigint) {
    ChildProcess child({ZINTRA_EXE, "-relay", "ws://127.0.0.1:1/zintra/ws"},
                       {.env = {{"ZINTRA_SIM", "busy;nonsense"}}, .pipes = true});
    ASSERT_TRUE(child.running());
    ASSERT_FALSE(child.readUntil("status 0 Connecting…").empty());
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace zintra::platform
