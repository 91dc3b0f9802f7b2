#pragma once
// A redis-server of its own for one test suite (see RedisProcess); a server
// that does not come up fails the test.

#include "redis_process.hpp"

#include <hiredis/hiredis.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zintra::relay {

class RedisServer {
public:
    explicit RedisServer(support::RedisProcessOptions options = {}) : process_(std::move(options)) { start(); }

    std::uint16_t port() const { return process_.port(); }
    bool running() const { return process_.running(); }
    void start() { ASSERT_TRUE(process_.start()) << "redis-server did not start on port " << process_.port(); }
    void stop() { process_.stop(); }
    void freeze() { process_.freeze(); }
    void thaw() { process_.thaw(); }

    // The text of a command's reply (a string or status), "" for nil or no
    // answer. Plain servers without a password only.
    std::string command(const std::vector<std::string>& words) const {
        redisContext* c = redisConnect("127.0.0.1", port());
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
    support::RedisProcess process_;
};

}  // namespace zintra::relay
