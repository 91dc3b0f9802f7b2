#pragma once
// RedisState: the SharedState of several relay instances, kept in one Redis.
// Short codes are keys that expire the linger time after their room was
// last known alive (this instance renews the ones it holds from the sweep);
// help requests are one list per channel, capped per channel and per source
// and expiring with the help store's limits (redis_help.cpp). Commands run synchronously on one connection with a
// bounded timeout. After a failure the store answers errors at once and only
// tries to reconnect once per retry interval, so an unreachable Redis never
// holds up the hub for longer than one timeout.

#include "relay/clock.hpp"
#include "relay/help_store.hpp"
#include "relay/cluster/redis_connection.hpp"
#include "relay/cluster/redis_subscriber.hpp"
#include "relay/cluster/redis_url.hpp"
#include "relay/shared_state.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zintra::relay {

// Wall time: help requests carry it so that every instance ages them alike.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct RedisStateOptions {
    RedisEndpoint endpoint;
    std::string caFile;  // rediss:// only: as for RedisConnection
    std::chrono::seconds codeLinger{120};
    HelpStoreLimits help;
    CountedLimits counted;  // maxTrackedKeys does not apply: buckets expire in Redis
    std::chrono::milliseconds timeout{500};
    std::chrono::milliseconds retry{1000};
    std::string keyPrefix = "zintra:";
    // An instance's key lapses this long after its last heartbeat.
    std::chrono::milliseconds instanceTtl{3000};
    // This instance among those sharing the Redis: its helper pages, its
    // announcements and the rooms it holds (empty: a random id).
    std::string instanceId;
};

class RedisState final : public SharedState {
public:
    // clock paces reconnecting and renewing; wall stamps help requests.
    RedisState(RedisStateOptions options, Clock clock, WallClock wall);
    ~RedisState() override;
    RedisState(const RedisState&) = delete;
    RedisState& operator=(const RedisState&) = delete;

    Result<bool> claimCode(const std::string& code, const std::string& room) override;
    Result<std::optional<std::string>> roomOfCode(const std::string& code) const override;
    void releaseCode(const std::string& code, const std::string& room) override;
    Result<bool> keepHelpRequest(const std::string& channel, SharedBytes request, TimePoint now,
                                 const std::string& source) override;
    Result<std::vector<SharedBytes>> helpRequests(const std::string& channel, TimePoint now) override;
    void expireHelpRequests(TimePoint now) override;
    void clear() override;
    // Codes are those this instance holds; stored requests are not counted.
    Counts counts() const override;

    // The limits' buckets (redis_limits.cpp).
    Result<bool> takeCodeLookup(const std::string& source, TimePoint now) override;
    Result<bool> takeViewerJoin(const std::string& room, TimePoint now) override;

    // Helper pages and announced requests (redis_pages.cpp).
    Result<bool> addHelperPage(const std::string& channel, std::size_t cap = kNoPageCap) override;
    void removeHelperPage(const std::string& channel) override;
    Result<std::size_t> announceHelpRequest(const std::string& channel, SharedBytes request) override;
    void onHelpRequestElsewhere(HelpDelivery deliver) override;

    // Rooms across instances (redis_cluster.cpp).
    void joinCluster(const std::string& address) override;
    Result<RoomPlace> holdRoom(const std::string& room) override;
    bool releaseRoom(const std::string& room) override;
    void heartbeat(TimePoint now) override;
    std::optional<std::string> clusterSecret() const override;

    // A reply reduced to what the store reads: nil, an integer, a string or
    // status, or an array of strings.
    struct Reply {
        enum class Kind { nil, integer, text, array, error } kind = Kind::nil;
        long long integer = 0;
        std::string text;
        std::vector<std::string> items;
    };

private:
    using Command = std::vector<std::string>;
    // Runs the commands as one pipeline; an error when any failed to travel
    // or was refused. A script Redis no longer has is sent whole again.
    Result<std::vector<Reply>> run(const std::vector<Command>& commands) const;
    // One pipeline on the connection, each refusal as a reply of kind error.
    Result<std::vector<Reply>> exchange(const std::vector<Command>& commands) const;
    // EVAL of a script this connection has sent before becomes EVALSHA of
    // its digest: Redis keeps scripts, and they are most of the bytes.
    std::vector<Command> withScriptDigests(const std::vector<Command>& commands) const;
    Result<void> connect() const;
    void disconnect() const;
    // Renewals of held keys (redis_renewal.cpp): script runs over keys in
    // batches, shared arguments after the keys, then perKey's for each key
    // (if any); one character per key, '1' when still this instance's.
    std::optional<std::string> renewKeys(const char* script, const std::vector<std::string>& keys,
                                         const std::vector<std::string>& shared,
                                         const std::vector<std::string>& perKey = {}) const;
    void renewHeldCodes();
    std::chrono::milliseconds codeExpiry() const;
    Command claimCommand(const std::string& code, const std::string& room) const;
    std::string codeKey(const std::string& code) const { return options_.keyPrefix + "code:" + code; }
    std::string helpKey(const std::string& channel) const { return options_.keyPrefix + "help:" + channel; }
    std::string helpSourceKey(const std::string& source) const { return options_.keyPrefix + "helpsrc:" + source; }
    Result<bool> takeToken(const std::string& key, unsigned perMinute);
    long long wallMillis() const;
    static std::string randomInstanceId();
    std::string pageMember(std::size_t slot) const;
    std::string pagesKey(const std::string& channel) const { return options_.keyPrefix + "pages:" + channel; }
    // Pub/sub channels span a server's databases: the database is named in it.
    std::string announceChannel() const {
        return options_.keyPrefix + "announce:" + std::to_string(options_.endpoint.db);
    }
    void renewHelperPages(TimePoint now);
    void forgetHelperPages();

    // Rooms across instances (redis_cluster.cpp). A room's key outlives a
    // few missed renewals: it is renewed every third of this.
    std::chrono::milliseconds roomExpiry() const;
    Command holdCommand(const std::string& room) const;
    void renewHeldRooms();
    void fetchClusterSecret();
    std::string instanceKey() const { return options_.keyPrefix + "instance:" + instanceId_; }
    std::string roomKey(const std::string& room) const { return options_.keyPrefix + "room:" + room; }

    const RedisStateOptions options_;
    const std::string instanceId_;
    const Clock clock_;
    const WallClock wall_;
    mutable std::mutex mu_;
    mutable std::optional<RedisConnection> context_;
    mutable TimePoint nextAttempt_{};
    mutable std::set<std::string> scriptsSent_;  // digests, since this connection was made
    std::set<std::pair<std::string, std::string>> held_;  // (code, room) this instance keeps alive
    TimePoint nextRenewal_{};
    std::unordered_map<std::string, std::size_t> localPages_;  // channel -> helper pages open here
    TimePoint nextPageRenewal_{};
    // Last: its thread stops before anything it could reach goes.
    std::unique_ptr<RedisSubscriber> subscriber_;

    // Rooms across instances.
    std::string advertise_;
    std::set<std::string> heldRooms_;  // rooms whose key names this instance
    TimePoint nextRoomRenewal_{};
    bool announced_ = false;  // the instance key has been written once
    mutable std::mutex secretMu_;
    std::optional<std::string> secret_;
};

}  // namespace zintra::relay
