#pragma once
// A redis-server of its own: started on 127.0.0.1 on a free port with
// persistence off, stopped (and restartable on the same port) by its process
// id. Optionally with a password, and serving TLS only (with the given
// certificate and key) on that port. For test suites and benchmarks.

#include <hiredis/hiredis.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "free_port.hpp"

namespace zintra::support {

// The server's side of TLS: its certificate chain and key (PEM files).
struct RedisTlsFiles {
    std::string certFile;
    std::string keyFile;
};

struct RedisProcessOptions {
    std::string password;         // empty: none
    std::optional<RedisTlsFiles> tls;  // set: TLS only, clients not asked for certificates
};

class RedisProcess {
public:
    RedisProcess() : RedisProcess(RedisProcessOptions{}) {}
    explicit RedisProcess(RedisProcessOptions options)
        : port_(testing::freeLoopbackPort()), options_(std::move(options)) {}
    ~RedisProcess() { stop(); }
    RedisProcess(const RedisProcess&) = delete;
    RedisProcess& operator=(const RedisProcess&) = delete;

    std::uint16_t port() const { return port_; }
    bool running() const { return pid_ > 0; }

    // Starts the server and waits (a few seconds at most) until it answers.
    bool start() {
        if (pid_ > 0) return true;
        const std::vector<std::string> args = arguments();
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execvp("redis-server", argv.data());
            _exit(127);
        }
        return pid_ > 0 && waitUntilServing();
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        kill(pid_, SIGCONT);  // a frozen server takes its SIGTERM only once it runs
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // A stopped (SIGSTOP) server still has its connections accepted by the
    // kernel but answers nothing: a Redis that hangs rather than refuses.
    void freeze() {
        if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    void thaw() {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }

private:
    std::vector<std::string> arguments() const {
        const std::string port = std::to_string(port_);
        std::vector<std::string> args{"redis-server", "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                                      "--protected-mode", "yes", "--loglevel", "warning", "--dir", "/tmp"};
        if (options_.tls) {
            args.insert(args.end(), {"--port", "0", "--tls-port", port, "--tls-cert-file", options_.tls->certFile,
                                     "--tls-key-file", options_.tls->keyFile, "--tls-ca-cert-file",
                                     options_.tls->certFile, "--tls-auth-clients", "no"});
        } else {
            args.insert(args.end(), {"--port", port});
        }
        if (!options_.password.empty()) args.insert(args.end(), {"--requirepass", options_.password});
        return args;
    }

    // Polls until the server answers PING (any answer: a password refuses
    // it), or over TLS, accepts connections; bounded to a few seconds.
    bool waitUntilServing() const {
        for (int attempt = 0; attempt < 250; ++attempt) {
            redisContext* c = redisConnect("127.0.0.1", port_);
            if (c != nullptr && c->err == 0) {
                auto* reply = options_.tls ? nullptr : static_cast<redisReply*>(redisCommand(c, "PING"));
                const bool up = options_.tls || (reply != nullptr && (reply->type == REDIS_REPLY_STATUS ||
                                                                      reply->type == REDIS_REPLY_ERROR));
                if (reply != nullptr) freeReplyObject(reply);
                redisFree(c);
                if (up) return true;
            } else if (c != nullptr) {
                redisFree(c);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    const std::uint16_t port_;
    const RedisProcessOptions options_;
    pid_t pid_ = -1;
};

}  // namespace zintra::support
