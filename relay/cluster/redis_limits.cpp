// RedisState's rate limits: token buckets in Redis, so that every instance
// takes from the same one.

#include "relay/cluster/redis_state.hpp"

#include <string>

namespace zintra::relay {

namespace {

// The buckets of TokenBucket, taken atomically: KEYS[1] holds the tokens
// left and when they were counted; ARGV[1] is the rate per minute (also the
// bucket's size). The time is Redis's own (TIME), the one clock every
// instance shares: callers' clocks, which differ, never refill a bucket. A
// refusal writes nothing. A bucket untouched for a minute is full again, so
// the key expires then. Time that runs backwards (a server's clock stepped)
// adds no tokens.
constexpr const char* kTakeTokenScript =
    "local rate = tonumber(ARGV[1]) "
    "local time = redis.call('TIME') "
    "local now = tonumber(time[1]) * 1000 + math.floor(tonumber(time[2]) / 1000) "
    "local b = redis.call('HMGET', KEYS[1], 't', 'at') "
    "local tokens = rate "
    "if b[1] then tokens = math.min(rate, tonumber(b[1]) + math.max(0, now - tonumber(b[2])) * rate / 60000) end "
    "if tokens < 1 then return 0 end "
    "redis.call('HSET', KEYS[1], 't', tostring(tokens - 1), 'at', tostring(now)) "
    "redis.call('PEXPIRE', KEYS[1], 60000) "
    "return 1";

}  // namespace

Result<bool> RedisState::takeToken(const std::string& key, unsigned perMinute) {
    if (perMinute == 0) return true;
    auto replies = run({{"EVAL", kTakeTokenScript, "1", key, std::to_string(perMinute)}});
    if (!replies) return replies.error();
    return replies->front().integer == 1;
}

Result<bool> RedisState::takeCodeLookup(const std::string& source, TimePoint) {
    return takeToken(options_.keyPrefix + "lookups:" + source, options_.counted.codeLookupsPerSource);
}

Result<bool> RedisState::takeViewerJoin(const std::string& room, TimePoint) {
    return takeToken(options_.keyPrefix + "joins:" + room, options_.counted.viewerJoinsPerRoom);
}

}  // namespace zintra::relay
