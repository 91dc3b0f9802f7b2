#pragma once
// RedisSubscriber: listens on one Redis pub/sub channel from a thread of its
// own, over a connection of its own (a subscribed connection can do nothing
// else). Each message goes to the handler on that thread. A lost connection
// is made again at most once per retry interval; messages published
// meanwhile are missed, as pub/sub keeps nothing. Destruction stops the
// thread at once, wherever it waits.

#include "relay/cluster/redis_url.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace zintra::relay {

class RedisSubscriber {
public:
    using Handler = std::function<void(std::string message)>;

    // caFile: as for RedisConnection.
    RedisSubscriber(RedisEndpoint endpoint, std::string caFile, std::string channel, std::chrono::milliseconds retry,
                    Handler handler);
    ~RedisSubscriber();
    RedisSubscriber(const RedisSubscriber&) = delete;
    RedisSubscriber& operator=(const RedisSubscriber&) = delete;

private:
    void run(std::stop_token stop);
    // Serves one connection until it fails or stop is asked; false on stop.
    bool listenOnce(const std::stop_token& stop);
    // Waits for fd to become readable (fd < 0: only for the wait) or for a
    // stop; false on stop.
    bool waitReadable(int fd, int timeoutMs) const;

    const RedisEndpoint endpoint_;
    const std::string caFile_;
    const std::string channel_;
    const std::chrono::milliseconds retry_;
    const Handler handler_;
    int wake_ = -1;  // eventfd written when stopping
    std::jthread thread_;  // last: started once everything it uses exists
};

}  // namespace zintra::relay
