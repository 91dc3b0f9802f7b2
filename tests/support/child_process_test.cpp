// The process helper the suites start their servers and programs with.

#include "child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zintra::testing {
namespace {

using namespace std::chrono_literals;

// Signal 0 only checks that the pid exists; a zombie still counts, so false here means the child
// was reaped.
bool exists(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ChildProcess, PipesCarryInputOutputAndErrorsWithTheAddedEnvironment) {
    ChildProcess child({"sh", "-c", "read line; echo \"$line $ZINTRA_CHILD_TEST\"; echo oops >&2; exit 3"},
                       {.env = {{"ZINTRA_CHILD_TEST", "from the test"}}, .pipes = true});
    ASSERT_TRUE(child.writeLine("hello"));
    EXPECT_EQ(child.readLine(), "hello from the test");
    // nullopt because the shell closed stdout when it exited, not because the limit ran out.
    EXPECT_EQ(child.readLine(), std::nullopt) << "end of output";
    EXPECT_EQ(child.readStderr(), "oops\n");
    EXPECT_EQ(child.wait(), 3);
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.wait(), 3) << "the status is kept once reaped";
}

TEST(ChildProcess, LogFileTakesBothOutputsAndStdinIsEmpty) {
    const std::string log = ::testing::TempDir() + "child-process-test.log";
    // Pre-filled so the check shows the log is appended to, not truncated.
    std::ofstream(log) << "earlier\n";
    ChildProcess child({"sh", "-c", "echo out; echo err >&2; if read line; then echo \"read $line\"; fi"},
                       {.logPath = log});
    EXPECT_EQ(child.waitExit(10s), 0);
    std::ostringstream text;
    text << std::ifstream(log).rdbuf();
    // stdin is /dev/null, so read fails and no "read" line appears.
    EXPECT_EQ(text.str(), "earlier\nout\nerr\n");
}

struct EndingCase {
    const char* name;
    const char* script;  // says "ready" once it is set up
    bool endsByItself;
    void (ChildProcess::*end)();
    int status;
};

TEST(ChildProcess, EndsByItsIdAndIsAlwaysReaped) {
    // Each script prints ready only after its trap is set, so signals come after setup. exec makes
    // sleep the signalled process, and it inherits the ignored TERM.
    const EndingCase cases[] = {
        {"stop: SIGTERM obeyed", "echo ready; exec sleep 30", false, &ChildProcess::stop, 128 + SIGTERM},
        {"stop: SIGTERM ignored, SIGKILL after the grace period", "trap '' TERM; echo ready; exec sleep 30", false,
         &ChildProcess::stop, 128 + SIGKILL},
        {"stop after it ended by itself", "echo ready; exit 5", true, &ChildProcess::stop, 5},
        {"kill, as a crash", "trap '' TERM; echo ready; exec sleep 30", false, &ChildProcess::kill, 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        ChildProcess child({"sh", "-c", c.script}, {.pipes = true});
        const pid_t pid = child.pid();
        ASSERT_EQ(child.readLine(), "ready") << c.name;
        if (c.endsByItself) {
            // Waiting for end of output lets the child exit before stop, which must still reap it
            // and keep status 5.
            ASSERT_EQ(child.readLine(), std::nullopt) << c.name << ": stdout closed at its exit";
        }
        (child.*c.end)();
        EXPECT_FALSE(child.running()) << c.name;
        EXPECT_EQ(child.wait(), c.status) << c.name;
        EXPECT_FALSE(exists(pid)) << c.name << ": not reaped";
    }
}

TEST(ChildProcess, MovedProcessIsEndedOnceByItsNewOwner) {
    ChildProcess owner;
    pid_t pid = -1;
    {
        ChildProcess first({"sleep", "30"});
        pid = first.pid();
        // Move-assignment takes first's pid and blanks first, so leaving the scope does not end
        // the process.
        owner = std::move(first);
    }
    EXPECT_TRUE(exists(pid)) << "the moved-from object left it alone";
    EXPECT_TRUE(owner.running());
    // Assigning an empty object stops the moved-in process.
    owner = ChildProcess();
    EXPECT_FALSE(exists(pid));
}

TEST(ChildProcess, ProgramThatCannotStartThrows) {
    EXPECT_THROW(ChildProcess({"/nonexistent/zintra-child-test"}), std::runtime_error);
    EXPECT_THROW(ChildProcess({"zintra-no-such-program-in-path"}, {.pipes = true}), std::runtime_error);
}

}  // namespace
}  // namespace zintra::testing
