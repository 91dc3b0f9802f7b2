// RedisState's rate limits: token buckets in Redis, so that every instance
// takes from the same one.

#include "relay/cluster/redis_state.hpp"

#include <string>

namespace zintra::relay {

namespace {

// The buckets of TokenBucket, taken atomically: KEYS[1] holds the tokens
// left and when they were counted; ARGV[1] is the rate per minute (also the
// bucket's size), ARGV[2] the caller's wall time in ms. A refusal writes
// nothing. A bucket untouched for a minute is full again, so the key expires
// then. Time that runs backwards (instances' clocks differ a little) adds
// no tokens.
constexpr const char* kTakeTokenScript =
    "local rate = tonumber(ARGV[1]) local now = tonumber(ARGV[2]) "
    "local b = redis.call('HMGET', KEYS[1], 't', 'at') "
    "local tokens = rate "
    "if b[1] then tokens = math.min(rate, tonumber(b[1]) + math.max(0, now - tonumber(b[2])) * rate / 60000) end "
    "if tokens < 1 then return 0 end "
    "redis.call('HSET', KEYS[1], 't', tostring(tokens - 1), 'at', ARGV[2]) "
    "redis.call('PEXPIRE', KEYS[1], 60000) "
    "return 1";

}  // namespace

Result<bool> RedisState::takeToken(const std::string& key, unsigned perMinute) {
    if (perMinute == 0) return true;
    auto replies = run({{"EVAL", kTakeTokenScript, "1", key, std::to_string(perMinute), std::to_string(wallMillis())}});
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
