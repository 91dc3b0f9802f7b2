// RedisState's helper pages: each page this instance holds is a member of
// the channel's sorted set, scored with the wall time (ms) until which it
// counts; the sweep renews them, so the pages of an instance that died stop
// counting within kPageDeadline. Requests are announced to the other
// instances on one pub/sub channel; each keeps the ones for its own pages.

#include "relay/cluster/redis_state.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace zintra::relay {

namespace {

constexpr std::chrono::milliseconds kPageDeadline{15000};
constexpr std::chrono::milliseconds kPageRenewal{5000};
// A channel's set outlives its members' deadlines, whoever renewed last.
constexpr std::chrono::milliseconds kPageSetExpiry = 2 * kPageDeadline;

// KEYS[1]: the channel's set. ARGV: now (ms), the new member's deadline,
// the member, the cap, the set's expiry. Members past their deadline (pages
// of an instance that died) go first and take no place; 0 when the channel
// is full.
constexpr const char* kAddPageScript =
    "redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', ARGV[1]) "
    "if redis.call('ZCARD', KEYS[1]) >= tonumber(ARGV[4]) then return 0 end "
    "redis.call('ZADD', KEYS[1], ARGV[2], ARGV[3]) "
    "redis.call('PEXPIRE', KEYS[1], ARGV[5]) "
    "return 1";

}  // namespace

std::string RedisState::randomInstanceId() {
    unsigned char bytes[8] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    char text[2 * sizeof bytes + 1] = {};
    for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

std::string RedisState::pageMember(std::size_t slot) const { return instanceId_ + ":" + std::to_string(slot); }

// Pages are counted in slots 0..n-1 of this instance rather than one by one:
// which page left does not matter, only how many remain.
Result<bool> RedisState::addHelperPage(const std::string& channel, std::size_t cap) {
    const auto it = localPages_.find(channel);
    const std::size_t slot = it == localPages_.end() ? 0 : it->second;
    const long long now = wallMillis();
    // A cap past what Redis's integers hold is no cap.
    const auto limit = std::to_string(std::min<std::size_t>(cap, std::numeric_limits<long long>::max()));
    auto replies = run({{"EVAL", kAddPageScript, "1", pagesKey(channel), std::to_string(now),
                         std::to_string(now + kPageDeadline.count()), pageMember(slot), limit,
                         std::to_string(kPageSetExpiry.count())}});
    if (!replies) return replies.error();
    if (replies->front().integer != 1) return false;
    localPages_[channel] = slot + 1;
    return true;
}

void RedisState::removeHelperPage(const std::string& channel) {
    const auto it = localPages_.find(channel);
    if (it == localPages_.end()) return;
    const std::size_t slot = --it->second;
    if (it->second == 0) localPages_.erase(it);
    // Unreachable now: the member stops counting at its deadline.
    (void)run({{"ZREM", pagesKey(channel), pageMember(slot)}});
}

Result<std::size_t> RedisState::announceHelpRequest(const std::string& channel, SharedBytes request) {
    auto replies = run({{"PUBLISH", announceChannel(), instanceId_ + " " + channel + "\n" + *request},
                        {"ZCOUNT", pagesKey(channel), "(" + std::to_string(wallMillis()), "+inf"}});
    if (!replies) return replies.error();
    return static_cast<std::size_t>(std::max<long long>(replies->back().integer, 0));
}

void RedisState::onHelpRequestElsewhere(HelpDelivery deliver) {
    subscriber_ = std::make_unique<RedisSubscriber>(
        options_.endpoint, options_.caFile, announceChannel(), options_.retry,
        [own = instanceId_, deliver = std::move(deliver)](std::string message) {
            const auto space = message.find(' ');
            const auto newline = message.find('\n');
            if (space == std::string::npos || newline == std::string::npos || newline < space) return;
            if (std::string_view(message).substr(0, space) == own) return;  // delivered here already
            deliver(message.substr(space + 1, newline - space - 1),
                    std::make_shared<const std::string>(message.substr(newline + 1)));
        });
}

void RedisState::renewHelperPages(TimePoint now) {
    if (now < nextPageRenewal_ || localPages_.empty()) return;
    nextPageRenewal_ = now + kPageRenewal;
    const long long wall = wallMillis();
    const std::string deadline = std::to_string(wall + kPageDeadline.count());
    std::vector<Command> commands;
    for (const auto& [channel, count] : localPages_) {
        Command zadd{"ZADD", pagesKey(channel)};
        for (std::size_t slot = 0; slot < count; ++slot) {
            zadd.push_back(deadline);
            zadd.push_back(pageMember(slot));
        }
        commands.push_back(std::move(zadd));
        commands.push_back({"ZREMRANGEBYSCORE", pagesKey(channel), "-inf", std::to_string(wall)});
        commands.push_back({"PEXPIRE", pagesKey(channel), std::to_string(kPageSetExpiry.count())});
    }
    if (!run(commands)) nextPageRenewal_ = {};  // again on the next sweep
}

void RedisState::forgetHelperPages() {
    std::vector<Command> commands;
    for (const auto& [channel, count] : localPages_) {
        for (std::size_t slot = 0; slot < count; ++slot) commands.push_back({"ZREM", pagesKey(channel), pageMember(slot)});
    }
    localPages_.clear();
    if (!commands.empty()) (void)run(commands);
}

}  // namespace zintra::relay
