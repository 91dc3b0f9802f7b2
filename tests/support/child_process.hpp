#pragma once
// Processes a test starts (Wine, the relay): spawned with extra environment,
// ended by their id (SIGTERM, then SIGKILL after a grace period) and reaped.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zintra::testing {

class ChildProcess {
public:
    // argv[0] is looked up in PATH. `env` is added to (or replaces in) the
    // test's own environment. stdout and stderr go to `logPath` when given.
    static ChildProcess start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                              const std::string& logPath = {});
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit status once the process ended by itself within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    void stop();
    // Ends the process at once, as a crash would (SIGKILL), and reaps it.
    void kill();

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

// A loopback port free at the moment of asking.
std::uint16_t freeLoopbackPort();

// Runs a command to completion (sh -c) and returns its stdout; nullopt when
// it exits non-zero.
std::optional<std::string> runCommand(const std::string& command);

}  // namespace zintra::testing
