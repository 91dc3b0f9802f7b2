// RedisState's help requests: one list per channel and one index per source,
// with the caps of HelpStore applied by one script so that instances storing
// at the same moment cannot both slip past a cap.

#include "relay/redis_state.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace zintra::relay {

namespace {

// KEYS[1]: the channel's list, entries "<wall ms> <source>\n<request>" in
// arrival order; KEYS[2]: the source's index, lines "<wall ms> <channel>"
// naming its stored requests, oldest first. ARGV: the entry, now (ms), the
// time to keep (ms), the per-channel and per-source caps, the source, the
// channel, and the prefixes of channel and index keys (a source at its cap
// gives up its oldest request, which may be on another channel). Returns 1
// when stored, 0 when the newcomer is the one left out.
constexpr const char* kKeepHelpScript = R"lua(
local chKey, srcKey = KEYS[1], KEYS[2]
local entry, now, ttl = ARGV[1], tonumber(ARGV[2]), tonumber(ARGV[3])
local perChannel, perSource = tonumber(ARGV[4]), tonumber(ARGV[5])
local source, channel, chPrefix, srcPrefix = ARGV[6], ARGV[7], ARGV[8], ARGV[9]
local oldest = now - ttl
-- An entry's stamp (as written) and source; one of another shape counts as lapsed.
local function header(e)
  local ms, who = string.match(e, '^(%d+) ([^\n]*)\n')
  if not ms then return '0', '' end
  return ms, who
end
-- Takes the first entry of key that matches out of it, with its index line.
local function dropFirst(key, ch, matches)
  for _, e in ipairs(redis.call('LRANGE', key, 0, -1)) do
    local ms, who = header(e)
    if matches(ms, who) then
      redis.call('LREM', key, 1, e)
      redis.call('LREM', srcPrefix .. who, 1, ms .. ' ' .. ch)
      return true
    end
  end
  return false
end

-- What has lapsed goes first, from the index and the channel alike.
while true do
  local line = redis.call('LINDEX', srcKey, 0)
  if not line or tonumber(string.match(line, '^(%d+)')) > oldest then break end
  redis.call('LPOP', srcKey)
end
while true do
  local e = redis.call('LINDEX', chKey, 0)
  if not e then break end
  local ms, who = header(e)
  if tonumber(ms) > oldest then break end
  redis.call('LPOP', chKey)
  redis.call('LREM', srcPrefix .. who, 1, ms .. ' ' .. channel)
end

-- A source at its cap gives up its own oldest request, wherever it is.
if redis.call('LLEN', srcKey) >= perSource then
  local line = redis.call('LINDEX', srcKey, 0)
  local ms, ch = string.match(line, '^(%d+) (.*)$')
  if not dropFirst(chPrefix .. ch, ch, function(m, who) return m == ms and who == source end) then
    redis.call('LPOP', srcKey)
  end
end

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
  dropFirst(chKey, channel, function(_, who) return who == victim end)
end

redis.call('RPUSH', chKey, entry)
redis.call('PEXPIRE', chKey, ttl)
redis.call('RPUSH', srcKey, ARGV[2] .. ' ' .. channel)
redis.call('PEXPIRE', srcKey, ttl)
return 1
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
    auto replies = run({{"EVAL", kKeepHelpScript, "2", helpKey(channel), helpSourceKey(source),
                         now + " " + source + "\n" + *request, now, std::to_string(ttl),
                         std::to_string(limits.maxPerChannel), std::to_string(limits.maxPerSource), source, channel,
                         helpKey(""), helpSourceKey("")}});
    if (!replies) return replies.error();
    return replies->front().integer == 1;
}

Result<std::vector<SharedBytes>> RedisState::helpRequests(const std::string& channel, TimePoint) {
    auto replies = run({{"LRANGE", helpKey(channel), "0", "-1"}});
    if (!replies) return replies.error();
    const long long oldestValid =
        wallMillis() - std::chrono::duration_cast<std::chrono::milliseconds>(options_.help.ttl).count();
    std::vector<SharedBytes> out;
    for (const auto& item : replies->front().items) {
        const auto space = item.find(' ');
        const auto newline = item.find('\n');
        long long at = 0;
        if (space == std::string::npos || newline == std::string::npos || newline < space) continue;
        auto [ptr, ec] = std::from_chars(item.data(), item.data() + space, at);
        if (ec != std::errc() || ptr != item.data() + space || at <= oldestValid) continue;
        out.push_back(std::make_shared<const std::string>(item.substr(newline + 1)));
    }
    return out;
}

}  // namespace zintra::relay
