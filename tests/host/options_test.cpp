/*
 * Tests parseCommandLine, which turns an argument list and a program name into an outcome (run,
 * error or help), a message and the options. The cases cover one and two dashes, values given
 * after = or as the next argument, a stop at the first non-option, the error and help texts, and
 * the built-in defaults.
 */
#include <gtest/gtest.h>

#include "host/options.hpp"

namespace zintra::host {
namespace {

using Outcome = ParsedCommandLine::Outcome;

TEST(CommandLine, FormsOfOptionsAndValues) {
    // The -channel value keeps its own = because only the first = splits the name from the value.
    auto r = parseCommandLine({"-relay", "ws://127.0.0.1:8080/zintra/ws", "--site=http://x/", "-channel=a=b",
                               "--helper-name", "-Bob", "-short", "AB", "-short=CD"},
                              "zintra");
    ASSERT_EQ(r.outcome, Outcome::Run) << r.message;
    EXPECT_EQ(r.options.relay, "ws://127.0.0.1:8080/zintra/ws");
    EXPECT_EQ(r.options.site, "http://x/");
    EXPECT_EQ(r.options.channel, "a=b");
    EXPECT_EQ(r.options.helperName, "-Bob");  // the next argument is the value, dash or not
    EXPECT_EQ(r.options.shortCode, "CD");     // last one wins
}

TEST(CommandLine, StopsAtFirstNonOption) {
    // A plain word, a lone dash and a double dash each end the options, so the -bogus after them
    // is never parsed and the outcome stays Run.
    for (auto args : std::vector<std::vector<std::string>>{{"file", "-bogus"}, {"-", "-bogus"}, {"--", "-bogus"}}) {
        auto r = parseCommandLine(args, "zintra");
        EXPECT_EQ(r.outcome, Outcome::Run) << args[0];
    }
    // The stray word ends parsing, so the second -secret never replaces 12345.
    auto r = parseCommandLine({"-secret", "12345", "stray", "-secret", "99999"}, "zintra");
    EXPECT_EQ(r.options.secret, "12345");
}

TEST(CommandLine, ErrorsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        Outcome outcome;
        std::string messageStart;
    } cases[] = {
        {{"-bogus", "1"}, Outcome::Error, "flag provided but not defined: -bogus"},
        {{"-relay"}, Outcome::Error, "flag needs an argument: -relay"},
        {{"---relay", "x"}, Outcome::Error, "bad flag syntax"},
        {{"-=x"}, Outcome::Error, "bad flag syntax"},
        {{"-h"}, Outcome::Help, "Usage of zintra:"},
        {{"--help"}, Outcome::Help, "Usage of zintra:"},
    };
    for (const auto& c : cases) {
        auto r = parseCommandLine(c.args, "zintra");
        EXPECT_EQ(r.outcome, c.outcome) << c.args[0];
        EXPECT_TRUE(r.message.starts_with(c.messageStart)) << r.message;
        // Error and help messages both carry the usage text, and this internal short-code line is
        // part of it.
        EXPECT_NE(r.message.find("internal: short code to ask the relay for"), std::string::npos);
    }
}

// Only the scheme and the path of each default are checked, not the host.
TEST(CommandLine, DefaultsPointAtTheBuildRelayHost) {
    auto r = parseCommandLine({}, "zintra");
    EXPECT_TRUE(r.options.relay.starts_with("wss://"));
    EXPECT_TRUE(r.options.relay.ends_with("/zintra/ws"));
    EXPECT_TRUE(r.options.site.starts_with("https://"));
    EXPECT_TRUE(r.options.site.ends_with("/zintra/"));
}

}  // namespace
}  // namespace zintra::host
