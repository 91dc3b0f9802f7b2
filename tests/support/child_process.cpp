/*
 * Starts a test's helper program with posix_spawnp and lets the test talk to it, wait for it and
 * end it. The constructor merges the environment into the test's own. It then either hands the
 * child ends of a Pipes set to the spawn file actions and keeps the parent ends, or sends stdin to
 * /dev/null and both outputs to an appended log. readLine buffers stdout in pending_ so that lines
 * split across reads are joined. wait and waitExit record status_, after which running() is false
 * and stop and kill do nothing.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zintra::testing {
namespace {

// Marks the field -1 after closing, so closing the same field again, as stop does after
// closeStdin, closes nothing.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Entries of env overwrite inherited ones of the same name, and inherited entries without '=' are
// dropped; e.g. PATH=/bin plus {PATH: /x} gives a single PATH=/x.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
    return out;
}

// The pointers point into strings, which must stay alive and unresized while the array is in use.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Shell-style code: the exit code, or 128 plus the signal, e.g. SIGKILL (9) gives 137.
int exitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The pipes of a child started with ChildOptions::pipes; every end not
// handed over is closed when this goes.
struct Pipes {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    Pipes() {
        // O_CLOEXEC keeps every original pipe end out of the child; only the dup2 copies on 0, 1
        // and 2 survive the exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    ~Pipes() {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) closeFd(*fd);
    }
    Pipes(const Pipes&) = delete;
    Pipes& operator=(const Pipes&) = delete;
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    std::vector<std::string> envStrings = environmentWith(options.env);
    std::vector<std::string> argStrings = argv;
    const std::vector<char*> envp = pointersTo(envStrings), args = pointersTo(argStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::optional<Pipes> pipes;
    if (options.pipes) {
        pipes.emplace();
        posix_spawn_file_actions_adddup2(&actions, pipes->in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, pipes->out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipes->err[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (!options.logPath.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                             0644);
            // Comes after the open, so stderr duplicates the log descriptor and both outputs write
            // to one appending file.
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
    }
    // posix_spawnp returns an error number instead of setting errno, hence strerror(rc); on the
    // throw, the pipes optional closes all six ends.
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv.at(0) + ": " + std::strerror(rc));
    }
    if (pipes) {
        // The parent ends move into the object and -1 is left behind, so the Pipes destructor
        // closes only the child's ends. The parent must drop those ends for readLine and
        // readStderr to see end-of-file.
        std::swap(in_, pipes->in[1]);
        std::swap(out_, pipes->out[0]);
        std::swap(err_, pipes->err[0]);
    }
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept { *this = std::move(o); }

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // Ends this object's own child first; release() then blanks the source so its destructor
        // neither closes the taken descriptors nor stops the process.
        stop();
        pid_ = o.pid_;
        status_ = o.status_;
        in_ = o.in_;
        out_ = o.out_;
        err_ = o.err_;
        pending_ = std::move(o.pending_);
        o.release();
    }
    return *this;
}

void ChildProcess::release() noexcept {
    pid_ = -1;
    status_.reset();
    in_ = out_ = err_ = -1;
    pending_.clear();
}

void ChildProcess::closeStdin() { closeFd(in_); }

void ChildProcess::closePipes() {
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
}

// Loops over partial writes; a failed or zero-byte write returns false.
bool ChildProcess::writeLine(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (in_ >= 0 && done < line.size()) {
        const ssize_t n = ::write(in_, line.data() + done, line.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return in_ >= 0;
}

// A full line already in pending_ is returned without reading. A poll timeout or interruption
// loops back, and the recomputed time then ends the call with nullopt; a read of 0 or an error
// also returns nullopt. E.g. reads of "ab" then "c\nd" return "abc" and keep "d".
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

// Each readLine uses the default 10-second limit; on a miss, the lines read so far are discarded.
std::vector<std::string> ChildProcess::readUntil(const std::string& line) {
    std::vector<std::string> lines;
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
    if (running()) ::kill(pid_, sig);
}

int ChildProcess::wait() {
    if (status_ || pid_ <= 0) return status_.value_or(-1);
    int raw = 0;
    // On failure status_ stays unset, so a later call may try again.
    if (waitpid(pid_, &raw, 0) != pid_) return -1;
    status_ = exitStatus(raw);
    return *status_;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = exitStatus(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

void ChildProcess::stop() {
    // Closing the pipes first gives the child end-of-file on stdin before it is asked to
    // terminate.
    closePipes();
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (!waitExit(kGrace)) kill();
}

void ChildProcess::kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    wait();
}

// Reads stdout to end-of-file before pclose waits for the shell; a non-zero status or a failed
// pclose gives nullopt.
std::optional<std::string> runCommand(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int status = pclose(p);
    if (status != 0) return std::nullopt;
    return out;
}

}  // namespace zintra::testing
