#pragma once
// A child process with pipes on stdin, stdout and stderr, for tests that run
// the real program. The destructor kills the child (by its own pid) if it is
// still running and reaps it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zintra::platform::testing {

class ChildProcess {
public:
    // argv[0] is the program's path; env entries "NAME=value" are added to
    // (or replace those of) this process's environment.
    ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    void closeStdin();
    // Writes the text and a line break to the child's stdin; false when it is closed.
    bool writeLine(const std::string& text);
    // The next stdout line without its line break; nullopt at the end of the
    // output or when nothing came within the limit.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Lines until one equals `line` (included); empty when it never came.
    std::vector<std::string> readUntil(const std::string& line);
    std::string readStderr();  // all of it, up to the end
    void signal(int sig);
    // Exit status, or 128 + the signal that ended the child.
    int wait();

private:
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_;  // stdout read but not yet returned
    std::optional<int> status_;
};

}  // namespace zintra::platform::testing
