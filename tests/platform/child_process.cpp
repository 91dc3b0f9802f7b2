/*
 * Runs a program as a child with stdin, stdout and stderr on pipes, so a test can drive it line by
 * line. The constructor merges the requested variables into the inherited environment, then forks
 * and execs; the parent keeps only its ends of the pipes. Stdout is buffered in pending_ so
 * readLine returns whole lines. wait caches the exit status, so signal and the destructor never
 * act on an already reaped pid.
 */
#include "child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zintra::platform::testing {
namespace {

// Resetting to -1 makes a second close a no-op, which closeStdin followed by the destructor relies
// on.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env) {
    std::vector<std::string> environment;
    // An inherited variable is dropped when an added entry has the same name; e.g. adding
    // "LANG=fr_FR" removes the inherited LANG, and the new entry is appended after the loop.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& add : env) replaced = replaced || add.substr(0, add.find('=')) == name;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    // args and envp point into argv and environment, which stay alive as locals of this
    // constructor until execve.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    // If a pipe cannot be made, pid_ stays -1 and started() reports false.
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // The pipe ends become fds 0, 1 and 2, and every original is closed. The child therefore
        // holds no write end of its own stdin, and it sees end of input once the parent closes
        // stdin.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails; _exit skips exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

// Stdin is closed first, so a child reading it can finish. A child still running is then killed
// and reaped before the read ends close.
ChildProcess::~ChildProcess() {
    closeFd(in_);
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    closeFd(out_);
    closeFd(err_);
}

void ChildProcess::closeStdin() { closeFd(in_); }

bool ChildProcess::writeLine(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t done = 0;
    // A pipe write may be partial, so this loops; it fails on a write error or when stdin is
    // already closed.
    while (in_ >= 0 && done < line.size()) {
        const ssize_t n = ::write(in_, line.data() + done, line.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return in_ >= 0;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        // The time left is recomputed on each pass, so a poll timeout or interruption loops back
        // and stops at the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        // Zero means the child closed stdout; a final line without a line break then stays in
        // pending_ and is not returned.
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> ChildProcess::readUntil(const std::string& line) {
    std::vector<std::string> lines;
    // Each line gets the default ten-second limit; a timeout or end of output before the wanted
    // line discards everything read.
    while (auto l = readLine()) {
        lines.push_back(*l);
        if (*l == line) return lines;
    }
    return {};
}

std::string ChildProcess::readStderr() {
    std::string all;
    char buf[4096];
    ssize_t n = 0;
    while (err_ >= 0 && (n = ::read(err_, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    return all;
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

int ChildProcess::wait() {
    if (status_) return *status_;
    int raw = 0;
    if (pid_ <= 0 || waitpid(pid_, &raw, 0) != pid_) return -1;
    // E.g. a child killed by SIGKILL (9) gives 137, the shell's convention.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return *status_;
}

}  // namespace zintra::platform::testing
