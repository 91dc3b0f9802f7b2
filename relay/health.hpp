#pragma once
// Whether this instance is fit to serve, for /zintra/healthz and the
// metrics: with --redis, a connection of its own pings Redis every second on
// a thread of its own, and the instance counts as healthy only while Redis
// answers. Redis lost and back are logged once each.

#include "relay/pages.hpp"
#include "relay/cluster/redis_url.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zintra::relay {

class HealthWatch {
public:
    // No endpoint: healthy while not draining, nothing to watch.
    HealthWatch(std::optional<RedisEndpoint> redis, std::string caFile);
    ~HealthWatch();
    HealthWatch(const HealthWatch&) = delete;
    HealthWatch& operator=(const HealthWatch&) = delete;

    void start();
    void stop();
    // Draining instances report unhealthy, so a balancer stops sending new clients.
    void setDraining() { draining_.store(true, std::memory_order_relaxed); }
    bool draining() const { return draining_.load(std::memory_order_relaxed); }
    bool healthy() const { return !draining() && redisReachable_.load(std::memory_order_relaxed); }

private:
    void watch();
    bool ping();

    const std::optional<RedisEndpoint> redis_;
    const std::string caFile_;
    std::atomic<bool> redisReachable_{true};
    std::atomic<bool> draining_{false};
    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The answer to GET /zintra/healthz: 200 "ok" while healthy, else 503
// "unavailable"; nothing else about the instance. No watch: always ok.
PageResponse healthPage(const HealthWatch* watch);

}  // namespace zintra::relay
