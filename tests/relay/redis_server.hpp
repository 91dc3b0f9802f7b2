#pragma once
// A redis-server of its own for one test: started on 127.0.0.1 on a free
// port with persistence off, stopped (and restartable on the same port) by
// its process id.

#include "child_process.hpp"

#include <hiredis/hiredis.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zintra::relay {

class RedisServer {
public:
    RedisServer() : port_(testing::freeLoopbackPort()) { start(); }
    ~RedisServer() { stop(); }
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool running() const { return pid_ > 0; }

    void start() {
        if (pid_ > 0) return;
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
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(waitUntilServing()) << "redis-server did not start on port " << port_;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // The text of a command's reply (a string or status), "" for nil or no answer.
    std::string command(const std::vector<std::string>& words) const {
        redisContext* c = redisConnect("127.0.0.1", port_);
        if (c == nullptr || c->err != 0) {
            if (c != nullptr) redisFree(c);
            return "";
        }
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const auto& w : words) {
            argv.push_back(w.data());
            lengths.push_back(w.size());
        }
        auto* reply = static_cast<redisReply*>(
            redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
        std::string out;
        if (reply != nullptr && (reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS)) {
            out.assign(reply->str, reply->len);
        } else if (reply != nullptr && reply->type == REDIS_REPLY_INTEGER) {
            out = std::to_string(reply->integer);
        }
        if (reply != nullptr) freeReplyObject(reply);
        redisFree(c);
        return out;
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

}  // namespace zintra::relay
