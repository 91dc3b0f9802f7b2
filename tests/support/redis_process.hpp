#pragma once
// A redis-server of its own: started on 127.0.0.1 on a free port with
// persistence off, stopped (and restartable on the same port) by its process
// id. For test suites and benchmarks.

#include <hiredis/hiredis.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "free_port.hpp"

namespace zintra::support {

class RedisProcess {
public:
    RedisProcess() : port_(testing::freeLoopbackPort()) {}
    ~RedisProcess() { stop(); }
    RedisProcess(const RedisProcess&) = delete;
    RedisProcess& operator=(const RedisProcess&) = delete;

    std::uint16_t port() const { return port_; }
    bool running() const { return pid_ > 0; }

    // Starts the server and waits (a few seconds at most) until it answers.
    bool start() {
        if (pid_ > 0) return true;
        const std::string port = std::to_string(port_);
        pid_ = fork();
        if (pid_ == 0) {
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execlp("redis-server", "redis-server", "--bind", "127.0.0.1", "--port", port.c_str(), "--save", "",
                   "--appendonly", "no", "--protected-mode", "yes", "--loglevel", "warning", "--dir", "/tmp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid_ > 0 && waitUntilServing();
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // Polls with PING until the server answers; bounded to a few seconds.
    bool waitUntilServing() const {
        for (int attempt = 0; attempt < 250; ++attempt) {
            redisContext* c = redisConnect("127.0.0.1", port_);
            if (c != nullptr && c->err == 0) {
                auto* reply = static_cast<redisReply*>(redisCommand(c, "PING"));
                const bool up = reply != nullptr && reply->type == REDIS_REPLY_STATUS;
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
    pid_t pid_ = -1;
};

}  // namespace zintra::support
