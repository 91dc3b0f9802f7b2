#include "relay/cluster/redis_subscriber.hpp"

#include "relay/cluster/redis_connection.hpp"

#include <hiredis/hiredis.h>

#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace zintra::relay {

namespace {

using Reply = std::unique_ptr<redisReply, void (*)(void*)>;

// Bounds connecting and the set-up commands; listening itself waits freely.
constexpr std::chrono::milliseconds kSetUpTimeout{1000};

// Runs one command synchronously; true when Redis did not answer an error.
bool command(redisContext* c, const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& w : words) {
        argv.push_back(w.data());
        lengths.push_back(w.size());
    }
    Reply reply(static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data())),
                freeReplyObject);
    return reply != nullptr && reply->type != REDIS_REPLY_ERROR;
}

// A published message: ["message", channel, payload].
bool isMessage(const redisReply& r) {
    return r.type == REDIS_REPLY_ARRAY && r.elements == 3 && r.element[0]->type == REDIS_REPLY_STRING &&
           std::string_view(r.element[0]->str, r.element[0]->len) == "message" &&
           r.element[2]->type == REDIS_REPLY_STRING;
}

}  // namespace

RedisSubscriber::RedisSubscriber(RedisEndpoint endpoint, std::string caFile, std::string channel,
                                 std::chrono::milliseconds retry, Handler handler)
    : endpoint_(std::move(endpoint)),
      caFile_(std::move(caFile)),
      channel_(std::move(channel)),
      retry_(retry),
      handler_(std::move(handler)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

RedisSubscriber::~RedisSubscriber() {
    thread_.request_stop();
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) close(wake_);
}

void RedisSubscriber::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (!listenOnce(stop)) return;
        if (!waitReadable(-1, static_cast<int>(retry_.count()))) return;
    }
}

bool RedisSubscriber::waitReadable(int fd, int timeoutMs) const {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
    return !(n > 0 && (fds[0].revents & POLLIN) != 0);
}

bool RedisSubscriber::listenOnce(const std::stop_token& stop) {
    auto connection = RedisConnection::open(endpoint_, caFile_, kSetUpTimeout);
    if (!connection) return !stop.stop_requested();
    redisContext* c = connection->get();
    if (!endpoint_.tls) redisEnableKeepAlive(c);  // the TLS tunnel keeps its own socket alive
    if (!endpoint_.password.empty() && !command(c, {"AUTH", endpoint_.password})) return true;
    if (!command(c, {"SUBSCRIBE", channel_})) return true;
    while (!stop.stop_requested()) {
        // What was read already goes out before waiting for more: a message
        // that came in the same read as the answer to SUBSCRIBE is in the
        // reader's buffer, not on the socket.
        void* raw = nullptr;
        while (redisGetReplyFromReader(c, &raw) == REDIS_OK && raw != nullptr) {
            Reply reply(static_cast<redisReply*>(raw), freeReplyObject);
            if (isMessage(*reply)) handler_(std::string(reply->element[2]->str, reply->element[2]->len));
            raw = nullptr;
        }
        if (c->err != 0) return true;
        if (!waitReadable(c->fd, -1)) return false;
        if (redisBufferRead(c) != REDIS_OK) return true;
    }
    return false;
}

}  // namespace zintra::relay
