/*
 * Tracks whether this instance may serve. Given a Redis endpoint, HealthWatch pings once at start
 * and then once a second on its own thread, updating an atomic reachable flag and logging each
 * change. stop() wakes and joins that thread, and the destructor calls it. healthPage turns
 * healthy() into the /zintra/healthz answer.
 */
#include "relay/health.hpp"

#include "relay/log.hpp"
#include "relay/cluster/redis_connection.hpp"

#include <hiredis/hiredis.h>

#include <chrono>
#include <memory>

namespace zintra::relay {

namespace {
constexpr std::chrono::seconds kEvery{1};
constexpr std::chrono::milliseconds kTimeout{500};
}  // namespace

HealthWatch::HealthWatch(std::optional<RedisEndpoint> redis, std::string caFile)
    : redis_(std::move(redis)), caFile_(std::move(caFile)) {}

HealthWatch::~HealthWatch() { stop(); }

void HealthWatch::start() {
    // Without an endpoint no thread starts and the flag stays true; a second start does nothing.
    if (!redis_ || thread_.joinable()) return;
    // The first ping runs before the thread starts, so the state is right from the outset rather
    // than a second later.
    redisReachable_.store(ping(), std::memory_order_relaxed);
    thread_ = std::thread([this] { watch(); });
}

void HealthWatch::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void HealthWatch::watch() {
    std::unique_lock lock(mu_);
    // With the predicate, wait_for returns true only once stopping_ is set, which ends the loop;
    // otherwise it times out after kEvery and a ping follows.
    while (!wake_.wait_for(lock, kEvery, [this] { return stopping_; })) {
        // The lock is released during the ping, so stop() can set stopping_ without waiting out a
        // slow connection.
        lock.unlock();
        const bool reachable = ping();
        // exchange returns the previous value, so each change is logged exactly once.
        const bool was = redisReachable_.exchange(reachable, std::memory_order_relaxed);
        if (was && !reachable) logLine(LogLevel::error, "redis lost: instance unhealthy until it answers again");
        if (!was && reachable) logLine(LogLevel::info, "redis back: instance healthy");
        lock.lock();
    }
}

bool HealthWatch::ping() {
    // A connection of its own per ping: nothing kept between them that
    // could go stale, and a second of Redis's time apart.
    auto connection = RedisConnection::open(*redis_, caFile_, kTimeout);
    if (!connection) return false;
    redisContext* c = connection->get();
    const auto& e = *redis_;
    // AUTH is sent only when a password is set; a failed AUTH counts as unreachable.
    if (!e.password.empty()) {
        const char* argv[] = {"AUTH", e.password.c_str()};
        const std::size_t lengths[] = {4, e.password.size()};
        std::unique_ptr<redisReply, void (*)(void*)> auth(
            static_cast<redisReply*>(redisCommandArgv(c, 2, argv, lengths)), freeReplyObject);
        if (!auth || auth->type == REDIS_REPLY_ERROR) return false;
    }
    std::unique_ptr<redisReply, void (*)(void*)> reply(static_cast<redisReply*>(redisCommand(c, "PING")),
                                                      freeReplyObject);
    // Any other reply type, or no reply at all, counts as unreachable.
    return reply && reply->type == REDIS_REPLY_STATUS;
}

PageResponse healthPage(const HealthWatch* watch) {
    PageResponse page;
    const bool ok = watch == nullptr || watch->healthy();
    page.status = ok ? boost::beast::http::status::ok : boost::beast::http::status::service_unavailable;
    page.contentType = "text/plain; charset=utf-8";
    page.body = ok ? "ok" : "unavailable";
    return page;
}

}  // namespace zintra::relay
