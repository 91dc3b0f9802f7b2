// RedisState's part in running several instances: each instance's liveness
// key, the room -> instance map and the secret the instances share.
//
//   <prefix>instance:<id>   the instance's advertised HOST:PORT; lapses
//                           instanceTtl after its last heartbeat
//   <prefix>room:<room>     the id of the instance the room lives on; renewed
//                           while it lives there, deleted when it ends
//   <prefix>cluster-secret  32 random bytes (hex), written once by whichever
//                           instance comes first

#include "relay/cluster/bridge_protocol.hpp"
#include "relay/cluster/redis_state.hpp"

#include <algorithm>

namespace zintra::relay {

namespace {

// KEYS[1] the room's key; ARGV: this instance, expiry ms, the instance key
// prefix. Answers the live holder elsewhere as {id, address}, or {} once the
// room is this instance's. Only a holder whose instance key has lapsed is
// gone: its rooms are taken over. One that another instance failed to reach
// keeps them (a dial can fail for many reasons; a fresh key says it lives).
constexpr const char* kHoldScript =
    "local holder = redis.call('GET', KEYS[1]) "
    "if holder and holder ~= ARGV[1] then "
    "  local address = redis.call('GET', ARGV[3] .. holder) "
    "  if address then return {holder, address} end "
    "end "
    "redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) "
    "return {}";
// 0 when another instance holds the room; otherwise frees it and answers 1.
constexpr const char* kReleaseRoomScript =
    "local holder = redis.call('GET', KEYS[1]) "
    "if holder == ARGV[1] then redis.call('DEL', KEYS[1]) return 1 end "
    "if holder then return 0 end "
    "return 1";

// A room's key lasts at least this long. Whether its holder lives is told by
// the holder's own key, so a room key may outlive a dead holder for a while:
// its expiry only clears what is left behind, and follows the codes' so
// that one renewal schedule serves both.
constexpr std::chrono::milliseconds kMinRoomExpiry{30000};

}  // namespace

std::chrono::milliseconds RedisState::roomExpiry() const { return std::max(kMinRoomExpiry, codeExpiry()); }

void RedisState::joinCluster(const std::string& address) { advertise_ = address; }

RedisState::Command RedisState::holdCommand(const std::string& room) const {
    return {"EVAL", kHoldScript, "1", roomKey(room), instanceId_, std::to_string(roomExpiry().count()),
            options_.keyPrefix + "instance:"};
}

Result<SharedState::RoomPlace> RedisState::holdRoom(const std::string& room) {
    auto replies = run({holdCommand(room)});
    if (!replies) return replies.error();
    const auto& items = replies->front().items;
    if (items.size() == 2) return RoomPlace{false, items[0], items[1]};
    heldRooms_.insert(room);
    return RoomPlace{};
}

bool RedisState::releaseRoom(const std::string& room) {
    heldRooms_.erase(room);
    auto replies = run({{"EVAL", kReleaseRoomScript, "1", roomKey(room), instanceId_}});
    if (!replies || replies->front().integer != 0) return true;
    // Another instance took the room over: its code is that instance's now,
    // and this one stops renewing it.
    std::erase_if(held_, [&](const auto& entry) { return entry.second == room; });
    return false;
}

void RedisState::heartbeat(TimePoint now) {
    const auto ttl = std::to_string(options_.instanceTtl.count());
    auto replies = run({{"EXISTS", instanceKey()}, {"SET", instanceKey(), advertise_, "PX", ttl}});
    if (!replies) return;
    // The key was there unless Redis lost it (a restart): then what this
    // instance holds is put back at once rather than at the next renewal.
    const bool lost = announced_ && replies->front().integer == 0;
    announced_ = true;
    if (lost || !clusterSecret()) fetchClusterSecret();
    if (lost) {
        renewHeldCodes();
        nextRoomRenewal_ = {};
    }
    if (now < nextRoomRenewal_) return;
    nextRoomRenewal_ = now + roomExpiry() / 3;
    renewHeldRooms();
}

// The first instance to ask writes it; after Redis lost it, the first to
// notice puts back the one they all still hold.
void RedisState::fetchClusterSecret() {
    const std::string key = options_.keyPrefix + "cluster-secret";
    auto replies = run({{"SET", key, clusterSecret().value_or(randomHex(32)), "NX"}, {"GET", key}});
    if (!replies || replies->back().kind != Reply::Kind::text || replies->back().text.empty()) return;
    std::lock_guard lock(secretMu_);
    secret_ = replies->back().text;
}

std::optional<std::string> RedisState::clusterSecret() const {
    std::lock_guard lock(secretMu_);
    return secret_;
}

}  // namespace zintra::relay
