// RedisState's renewals: the keys of the rooms and short codes this instance
// holds, kept from lapsing by the sweep. Each call renews a batch of keys in
// one script run (sent by digest once Redis has it), so an idle room costs
// Redis the commands that renew its keys and a share of one call, not a call
// of its own.

#include "relay/cluster/redis_state.hpp"

#include <algorithm>
#include <iterator>

namespace zintra::relay {

namespace {

// Keys renewed by one call at most: Redis runs a script alone, so a call of
// a few hundred keys keeps it busy for well under a millisecond.
constexpr std::size_t kRenewalBatch = 256;

// KEYS: room keys this instance holds; ARGV[1] this instance, ARGV[2] the
// expiry (ms), ARGV[3] the prefix of instance keys. A room is renewed unless
// another instance whose key has not lapsed holds it now (it took the room
// over while this one's key had lapsed). Answers one character per key: 1
// renewed, 0 given up.
constexpr const char* kRenewRoomsScript =
    "local out = {} "
    "for i, key in ipairs(KEYS) do "
    "  local holder = redis.call('GET', key) "
    "  if holder and holder ~= ARGV[1] and redis.call('EXISTS', ARGV[3] .. holder) == 1 then "
    "    out[i] = '0' "
    "  else "
    "    redis.call('SET', key, ARGV[1], 'PX', ARGV[2]) "
    "    out[i] = '1' "
    "  end "
    "end "
    "return table.concat(out)";

// KEYS: code keys this instance holds; ARGV[1] the expiry (ms), ARGV[1 + i]
// the room KEYS[i] names. A code is renewed (or after a Redis restart put
// back) unless it names another room now. Answers as kRenewRoomsScript.
constexpr const char* kRenewCodesScript =
    "local out = {} "
    "for i, key in ipairs(KEYS) do "
    "  local v = redis.call('GET', key) "
    "  if v == false or v == ARGV[i + 1] then "
    "    redis.call('SET', key, ARGV[i + 1], 'PX', ARGV[1]) "
    "    out[i] = '1' "
    "  else "
    "    out[i] = '0' "
    "  end "
    "end "
    "return table.concat(out)";

}  // namespace

std::optional<std::string> RedisState::renewKeys(const char* script, const std::vector<std::string>& keys,
                                                 const std::vector<std::string>& shared,
                                                 const std::vector<std::string>& perKey) const {
    std::vector<Command> commands;
    for (std::size_t first = 0; first < keys.size(); first += kRenewalBatch) {
        const std::size_t end = std::min(keys.size(), first + kRenewalBatch);
        Command call{"EVAL", script, std::to_string(end - first)};
        call.insert(call.end(), keys.begin() + first, keys.begin() + end);
        call.insert(call.end(), shared.begin(), shared.end());
        if (!perKey.empty()) call.insert(call.end(), perKey.begin() + first, perKey.begin() + end);
        commands.push_back(std::move(call));
    }
    auto replies = run(commands);
    if (!replies) return std::nullopt;
    std::string kept;
    for (std::size_t i = 0; i < replies->size(); ++i) {
        const auto& reply = (*replies)[i];
        const std::size_t expected = std::min(kRenewalBatch, keys.size() - i * kRenewalBatch);
        if (reply.kind != Reply::Kind::text || reply.text.size() != expected) return std::nullopt;
        kept += reply.text;
    }
    return kept;
}

// A code another room took while this one's had lapsed is that room's now.
void RedisState::renewHeldCodes() {
    if (held_.empty()) return;
    std::vector<std::string> keys;
    std::vector<std::string> rooms;
    for (const auto& [code, room] : held_) {
        keys.push_back(codeKey(code));
        rooms.push_back(room);
    }
    const auto kept = renewKeys(kRenewCodesScript, keys, {std::to_string(codeExpiry().count())}, rooms);
    if (!kept) {
        nextRenewal_ = {};  // try again on the next sweep
        return;
    }
    auto answer = kept->begin();
    for (auto it = held_.begin(); it != held_.end(); ++answer) it = *answer == '1' ? std::next(it) : held_.erase(it);
}

// A room another instance took while this one's key had lapsed is that
// instance's now.
void RedisState::renewHeldRooms() {
    if (heldRooms_.empty()) return;
    std::vector<std::string> keys;
    for (const auto& room : heldRooms_) keys.push_back(roomKey(room));
    const auto kept = renewKeys(kRenewRoomsScript, keys,
                                {instanceId_, std::to_string(roomExpiry().count()), options_.keyPrefix + "instance:"});
    if (!kept) {
        nextRoomRenewal_ = {};  // try again on the next heartbeat
        return;
    }
    auto answer = kept->begin();
    for (auto it = heldRooms_.begin(); it != heldRooms_.end(); ++answer) {
        it = *answer == '1' ? std::next(it) : heldRooms_.erase(it);
    }
}

}  // namespace zintra::relay
