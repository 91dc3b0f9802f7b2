// The names the Linux host gives the helper: its user and its system.

#include "platform/posix/posix_shell.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace zintra::platform {
namespace {

TEST(PosixShell, UserNameComesFromTheEnvironmentThenTheAccount) {
    struct Case {
        const char *user, *logname, *account, *expected;
    } cases[] = {
        {"bob", "carl", "ann", "bob"}, {nullptr, "carl", "ann", "carl"}, {"", "carl", "ann", "carl"},
        {nullptr, "", "ann", "ann"}, {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(firstUserName(c.user, c.logname, c.account), c.expected) << c.expected;
}

// Restores one environment variable when the test ends.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedVariable() {
        if (value_) {
            setenv(name_, value_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

// Started without a terminal and without USER or LOGNAME (a service, a
// desktop launcher), the host still names its user.
TEST(PosixShell, NamesTheAccountWithoutTerminalOrEnvironment) {
    const passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    SavedVariable user("USER"), logname("LOGNAME");
    unsetenv("USER");
    unsetenv("LOGNAME");
    std::ostringstream out;
    TerminalOutput terminal(out);
    PosixShell shell(terminal, {});
    EXPECT_EQ(shell.userName(), account->pw_name);
    EXPECT_EQ(shell.osName(), "linux");
}

}  // namespace
}  // namespace zintra::platform
