// RedisState's help requests: one list per channel, one index per source and
// one of all requests with the bytes each source holds, with the caps of
// HelpStore (per channel, per source, bytes in all) applied by one script so
// that instances storing at the same moment cannot both slip past a cap.
// Each request's bytes sit under a key of their own; the lists name them by
// id, so keeping a request costs Redis its own bytes and a few short lines,
// however full the channel is.

#include "relay/cluster/redis_state.hpp"

#include <algorithm>
#include <string>

namespace zintra::relay {

namespace {

// KEYS[1]: the channel's list, entries "<wall ms> <source>\n<id> <length>"
// in arrival order, the request's bytes being under <body prefix><id>;
// KEYS[2]: the source's index, lines "<wall ms> <channel>" naming its stored
// requests, oldest first; KEYS[3]: every stored request in arrival order,
// lines "<wall ms>\n<source>\n<channel>\n<bytes>", so that whatever lapsed is
// found on any channel; KEYS[4]: a sorted set of the bytes each source holds;
// KEYS[5]: the bytes held in all; KEYS[6]: the last id given. A request's
// bytes are its length plus the per-entry overhead. ARGV: the request, now
// (ms), the time to keep (ms), the per-channel and per-source caps, the
// source, the channel, the prefixes of channel and index keys (a source at
// its cap gives up its oldest request, which may be on another channel), the
// byte cap of the whole store, the per-entry overhead and the prefix of body
// keys. Returns 1 when stored, 0 when the newcomer is the one left out.
constexpr const char* kKeepHelpScript = R"lua(
local chKey, srcKey, allKey, bytesKey, totalKey, idKey = KEYS[1], KEYS[2], KEYS[3], KEYS[4], KEYS[5], KEYS[6]
local body, now, ttl = ARGV[1], tonumber(ARGV[2]), tonumber(ARGV[3])
local perChannel, perSource = tonumber(ARGV[4]), tonumber(ARGV[5])
local source, channel, chPrefix, srcPrefix = ARGV[6], ARGV[7], ARGV[8], ARGV[9]
local maxBytes, overhead, bodyPrefix = tonumber(ARGV[10]), tonumber(ARGV[11]), ARGV[12]
local oldest = now - ttl
-- An entry's stamp (as written), source, id and what it counts against the
-- byte cap; one of another shape counts as lapsed.
local function header(e)
  local ms, who, id, length = string.match(e, '^(%d+) ([^\n]*)\n(%d+) (%d+)$')
  if not ms then return '0', '', nil, overhead end
  return ms, who, id, tonumber(length) + overhead
end
local function total()
  return tonumber(redis.call('GET', totalKey) or '0')
end
local function release(who, c)
  if tonumber(redis.call('ZINCRBY', bytesKey, -c, who)) <= 0 then redis.call('ZREM', bytesKey, who) end
  if tonumber(redis.call('DECRBY', totalKey, c)) < 0 then redis.call('SET', totalKey, 0) end
end
-- Takes the first entry of channel ch that matches (stamp, source, bytes)
-- out of its list and its source's index, with its body; also out of the
-- list of all, with its bytes, unless that line was taken already.
local function dropFirst(ch, matches, listed)
  local key = chPrefix .. ch
  for _, e in ipairs(redis.call('LRANGE', key, 0, -1)) do
    local ms, who, id, c = header(e)
    if matches(ms, who, c) then
      redis.call('LREM', key, 1, e)
      redis.call('LREM', srcPrefix .. who, 1, ms .. ' ' .. ch)
      if id then redis.call('DEL', bodyPrefix .. id) end
      if listed and redis.call('LREM', allKey, 1, ms .. '\n' .. who .. '\n' .. ch .. '\n' .. c) > 0 then
        release(who, c)
      end
      return true
    end
  end
  return false
end

-- What has lapsed goes first, on every channel (the list of all carries
-- each request's bytes, so they are given back even when its channel's key
-- has expired), then from the index and the channel at hand alike.
while true do
  local line = redis.call('LINDEX', allKey, 0)
  if not line then break end
  local ms, who, ch, c = string.match(line, '^(%d+)\n([^\n]*)\n([^\n]*)\n(%d+)$')
  if ms and tonumber(ms) > oldest then break end
  redis.call('LPOP', allKey)
  if ms then
    c = tonumber(c)
    release(who, c)
    dropFirst(ch, function(m, w, size) return m == ms and w == who and size == c end, false)
  end
end
while true do
  local line = redis.call('LINDEX', srcKey, 0)
  if not line or tonumber(string.match(line, '^(%d+)')) > oldest then break end
  redis.call('LPOP', srcKey)
end
while true do
  local e = redis.call('LINDEX', chKey, 0)
  if not e then break end
  local ms = header(e)
  if tonumber(ms) > oldest then break end
  dropFirst(channel, function(m) return m == ms end, true)
end

-- A source's oldest request, wherever it is; false when it holds none.
local function dropOldestOf(who)
  while true do
    local line = redis.call('LINDEX', srcPrefix .. who, 0)
    if not line then return false end
    local ms, ch = string.match(line, '^(%d+) (.*)$')
    if ms and dropFirst(ch, function(m, w) return m == ms and w == who end, true) then return true end
    redis.call('LPOP', srcPrefix .. who)  -- names nothing any more
  end
end

-- A source at its cap gives up its own oldest request.
if redis.call('LLEN', srcKey) >= perSource then dropOldestOf(source) end

-- A full channel: the source holding most of it, counting the newcomer's
-- request, gives up its oldest there; on a tie that is the newcomer.
local entries = redis.call('LRANGE', chKey, 0, -1)
if #entries >= perChannel then
  local held = {}
  for _, e in ipairs(entries) do
    local _, who = header(e)
    held[who] = (held[who] or 0) + 1
  end
  local victim, most = source, (held[source] or 0) + 1
  for who, n in pairs(held) do
    if n > most then victim, most = who, n end
  end
  if not held[victim] then return 0 end
  dropFirst(channel, function(_, who) return who == victim end, true)
end

-- A full store: likewise by bytes, over every channel.
local size = #body + overhead
while total() + size > maxBytes do
  local own = tonumber(redis.call('ZSCORE', bytesKey, source) or '0') + size
  local top = redis.call('ZREVRANGE', bytesKey, 0, 0, 'WITHSCORES')
  local victim = source
  if top[1] and own < tonumber(top[2]) then victim = top[1] end
  if not dropOldestOf(victim) then return 0 end
end

local id = redis.call('INCR', idKey)
redis.call('SET', bodyPrefix .. id, body, 'PX', ttl)
redis.call('RPUSH', chKey, ARGV[2] .. ' ' .. source .. '\n' .. id .. ' ' .. #body)
redis.call('RPUSH', srcKey, ARGV[2] .. ' ' .. channel)
redis.call('RPUSH', allKey, ARGV[2] .. '\n' .. source .. '\n' .. channel .. '\n' .. size)
redis.call('ZINCRBY', bytesKey, size, source)
redis.call('INCRBY', totalKey, size)
for _, key in ipairs({chKey, srcKey, allKey, bytesKey, totalKey}) do redis.call('PEXPIRE', key, ttl) end
return 1
)lua";

// KEYS[1]: a channel's list; ARGV: the oldest stamp still valid (ms,
// exclusive) and the prefix of body keys. The bodies of the valid entries,
// oldest first.
constexpr const char* kHelpRequestsScript = R"lua(
local out = {}
for _, e in ipairs(redis.call('LRANGE', KEYS[1], 0, -1)) do
  local ms, id = string.match(e, '^(%d+) [^\n]*\n(%d+) %d+$')
  if ms and tonumber(ms) > tonumber(ARGV[1]) then
    local body = redis.call('GET', ARGV[2] .. id)
    if body then out[#out + 1] = body end
  end
end
return out
)lua";

}  // namespace

Result<bool> RedisState::keepHelpRequest(const std::string& channel, SharedBytes request, TimePoint,
                                         const std::string& source) {
    const auto& limits = options_.help;
    if (request->size() + HelpStore::kEntryOverhead > limits.maxBytes || limits.maxPerChannel == 0 ||
        limits.maxPerSource == 0) {
        return false;
    }
    const std::string now = std::to_string(wallMillis());
    const auto ttl = std::max<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(limits.ttl).count(), 1);
    auto replies = run({{"EVAL", kKeepHelpScript, "6", helpKey(channel), helpSourceKey(source),
                         options_.keyPrefix + "helpall", options_.keyPrefix + "helpbytes",
                         options_.keyPrefix + "helptotal", options_.keyPrefix + "helpid", *request, now,
                         std::to_string(ttl), std::to_string(limits.maxPerChannel),
                         std::to_string(limits.maxPerSource), source, channel, helpKey(""), helpSourceKey(""),
                         std::to_string(limits.maxBytes), std::to_string(HelpStore::kEntryOverhead),
                         options_.keyPrefix + "helpbody:"}});
    if (!replies) return replies.error();
    return replies->front().integer == 1;
}

Result<std::vector<SharedBytes>> RedisState::helpRequests(const std::string& channel, TimePoint) {
    const long long oldestValid =
        wallMillis() - std::chrono::duration_cast<std::chrono::milliseconds>(options_.help.ttl).count();
    auto replies = run({{"EVAL", kHelpRequestsScript, "1", helpKey(channel), std::to_string(oldestValid),
                         options_.keyPrefix + "helpbody:"}});
    if (!replies) return replies.error();
    std::vector<SharedBytes> out;
    for (auto& item : replies->front().items) out.push_back(std::make_shared<const std::string>(std::move(item)));
    return out;
}

}  // namespace zintra::relay
