#pragma once
// A redis-server of its own for one test suite (see RedisProcess); a server
// that does not come up fails the test.

#include "redis_process.hpp"

#include <gtest/gtest.h>

namespace zintra::relay {

class RedisServer {
public:
    RedisServer() { start(); }

    std::uint16_t port() const { return process_.port(); }
    bool running() const { return process_.running(); }
    void start() { ASSERT_TRUE(process_.start()) << "redis-server did not start on port " << process_.port(); }
    void stop() { process_.stop(); }

private:
    support::RedisProcess process_;
};

}  // namespace zintra::relay
