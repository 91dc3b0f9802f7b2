#pragma once
// Processes a test starts (the relay, zintra, Xvfb, Wine, xclip): spawned
// with extra environment, their output either on pipes the test reads or in
// a log file, ended by their id (SIGTERM, then SIGKILL after a grace period)
// and always reaped.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zintra::testing {

struct ChildOptions {
    // Added to (or replacing those of) the test's own environment.
    std::map<std::string, std::string> env = {};
    // true: stdin, stdout and stderr are pipes (writeLine, readLine,
    // readStderr). false: stdin is /dev/null and stdout and stderr are
    // appended to `logPath`, or stay the test's own when it is empty.
    bool pipes = false;
    std::string logPath = {};
};

class ChildProcess {
public:
    ChildProcess() = default;
    // argv[0] is looked up in PATH unless it holds a '/'. Throws
    // std::runtime_error when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess() { stop(); }
    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Started and not yet reaped.
    bool running() const { return pid_ > 0 && !status_; }
    pid_t pid() const { return pid_; }

    // With pipes: writes the text and a line break to stdin; false once it is closed.
    bool writeLine(const std::string& text);
    void closeStdin();
    // The next stdout line without its line break; nullopt at the end of the
    // output or when nothing came within the limit.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Lines until one equals `line` (included); empty when it never came.
    std::vector<std::string> readUntil(const std::string& line);
    // All of stderr, up to its end.
    std::string readStderr();

    void signal(int sig);
    // Exit status, or 128 + the signal that ended the process; -1 when none was started.
    int wait();
    // The exit status once the process ended within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // Closes the pipes, sends SIGTERM, and SIGKILL when the process is
    // still there after kGrace; reaps it. The destructor stops it too.
    void stop();
    static constexpr std::chrono::seconds kGrace{3};
    // Ends the process at once, as a crash would (SIGKILL), and reaps it.
    void kill();

private:
    void closePipes();
    void release() noexcept;

    pid_t pid_ = -1;
    std::optional<int> status_;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_;  // stdout read but not yet returned
};

// Runs a command to completion (sh -c) and returns its stdout; nullopt when
// it exits non-zero.
std::optional<std::string> runCommand(const std::string& command);

}  // namespace zintra::testing
