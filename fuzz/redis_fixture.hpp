#pragma once
// A redis-server for one fuzzing process: started on a free loopback port
// (RedisProcess) and stopped by its process id when the process exits. A
// fuzzer that crashes exits without running destructors, so a watchdog
// process waits on a pipe only this process holds: told "q", it leaves the
// server to the fixture; when the pipe breaks without a word, it asks the
// server to shut down.

#include "redis_process.hpp"

#include <hiredis/hiredis.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zintra::fuzz {

class RedisFixture {
public:
    // False when redis-server could not be started.
    bool start() {
        if (!process_.start()) return false;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        const pid_t watchdog = fork();
        if (watchdog == 0) {
            close(fds[1]);
            char byte;
            if (read(fds[0], &byte, 1) > 0) _exit(0);  // told the fixture stops the server itself
            if (redisContext* c = redisConnect("127.0.0.1", process_.port()); c != nullptr) {
                if (c->err == 0) freeReplyObject(redisCommand(c, "SHUTDOWN NOSAVE"));
                redisFree(c);
            }
            _exit(0);
        }
        close(fds[0]);
        lifeline_ = fds[1];
        return watchdog > 0;
    }

    std::uint16_t port() const { return process_.port(); }

    // Empties every database; false when Redis could not be reached.
    bool flushAll() { return succeeded(run("FLUSHALL")); }
    // Deletes key; false when Redis could not be reached.
    bool erase(const std::string& key) { return succeeded(run("DEL %b", key.data(), key.size())); }
    // Redis's clock in milliseconds, as the relay's scripts read it (TIME).
    std::optional<long long> timeMs() {
        auto* reply = run("TIME");
        std::optional<long long> ms;
        if (reply != nullptr && reply->type == REDIS_REPLY_ARRAY && reply->elements == 2) {
            ms = std::stoll(reply->element[0]->str) * 1000 + std::stoll(reply->element[1]->str) / 1000;
        }
        if (reply != nullptr) freeReplyObject(reply);
        return ms;
    }
    // A field of the hash at key; none when either is missing or Redis could not be reached.
    std::optional<std::string> hashField(const std::string& key, const std::string& field) {
        auto* reply = run("HGET %b %b", key.data(), key.size(), field.data(), field.size());
        std::optional<std::string> value;
        if (reply != nullptr && reply->type == REDIS_REPLY_STRING) value.emplace(reply->str, reply->len);
        if (reply != nullptr) freeReplyObject(reply);
        return value;
    }
    bool setHashField(const std::string& key, const std::string& field, const std::string& value) {
        return succeeded(run("HSET %b %b %b", key.data(), key.size(), field.data(), field.size(), value.data(),
                             value.size()));
    }
    // How many connections listen on a pub/sub channel (0 when Redis could not be reached).
    long long subscribers(const std::string& channel) {
        auto* reply = run("PUBSUB NUMSUB %b", channel.data(), channel.size());
        long long n = 0;
        if (reply != nullptr && reply->type == REDIS_REPLY_ARRAY && reply->elements == 2 &&
            reply->element[1]->type == REDIS_REPLY_INTEGER) {
            n = reply->element[1]->integer;
        }
        if (reply != nullptr) freeReplyObject(reply);
        return n;
    }

    ~RedisFixture() {
        if (lifeline_ >= 0) {
            (void)!write(lifeline_, "q", 1);
            close(lifeline_);
        }
        if (admin_ != nullptr) redisFree(admin_);
        process_.stop();
    }

private:
    // A command on a connection of the fixture's own, made again after a failure.
    template <typename... Args>
    redisReply* run(const char* format, Args... args) {
        if (admin_ == nullptr || admin_->err != 0) {
            if (admin_ != nullptr) redisFree(admin_);
            admin_ = redisConnect("127.0.0.1", process_.port());
            if (admin_ == nullptr || admin_->err != 0) return nullptr;
        }
        return static_cast<redisReply*>(redisCommand(admin_, format, args...));
    }
    static bool succeeded(redisReply* reply) {
        const bool ok = reply != nullptr && reply->type != REDIS_REPLY_ERROR;
        if (reply != nullptr) freeReplyObject(reply);
        return ok;
    }

    support::RedisProcess process_;
    redisContext* admin_ = nullptr;
    int lifeline_ = -1;
};

}  // namespace zintra::fuzz
