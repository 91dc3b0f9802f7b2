#pragma once
// SharedState: the part of the hub's state that several relay instances
// would have to agree on — which room each short code names, the help
// requests kept for helper pages, and the code look-up and viewer-join
// limits, so that more instances do not mean more tries. The hub keeps rooms, connections and
// forwarding to itself and reaches this state only through this interface;
// MemoryState is the one-process implementation, RedisState the one several
// instances share. Calls are made one at a time, under the hub's rules lock
// but never under the lock forwarding takes (see Hub), so a store may wait
// on the network. A store that cannot reach its backing answers with an
// error; the hub then refuses what needed it.

#include "relay/clock.hpp"
#include "relay/help_store.hpp"
#include "relay/rate_limiter.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zintra::relay {

// The rate limits every instance counts together, per minute (0: none).
struct CountedLimits {
    unsigned codeLookupsPerSource = 0;
    unsigned viewerJoinsPerRoom = 0;
    std::size_t maxTrackedKeys = 100000;  // sources or rooms one process remembers
};

class SharedState {
public:
    virtual ~SharedState() = default;

    // Ties code to room unless the code is already in use; true when it now names room.
    virtual Result<bool> claimCode(const std::string& code, const std::string& room) = 0;
    virtual Result<std::optional<std::string>> roomOfCode(const std::string& code) const = 0;
    // Frees code, but only while it still names room.
    virtual void releaseCode(const std::string& code, const std::string& room) = 0;

    // Whether the request was kept.
    virtual Result<bool> keepHelpRequest(const std::string& channel, SharedBytes request, TimePoint now,
                                         const std::string& source) = 0;
    // The requests of channel still valid at now, oldest first.
    virtual Result<std::vector<SharedBytes>> helpRequests(const std::string& channel, TimePoint now) = 0;
    // Called every second: drops what has expired and keeps up what must last.
    virtual void expireHelpRequests(TimePoint now) = 0;

    // Forgets what this process holds (server shutdown).
    virtual void clear() = 0;

    // Limits counted for every instance: each takes one token of a bucket
    // that holds a minute's allowance and refills continuously; false when
    // none is left.
    virtual Result<bool> takeCodeLookup(const std::string& source, TimePoint now) = 0;
    virtual Result<bool> takeViewerJoin(const std::string& room, TimePoint now) = 0;

    // Helper pages, counted on every instance, and requests announced to
    // the pages of every instance. A page this process opens, unless channel
    // has cap pages open already on all instances together (false then); one
    // it closed:
    static constexpr std::size_t kNoPageCap = static_cast<std::size_t>(-1);
    virtual Result<bool> addHelperPage(const std::string& channel, std::size_t cap = kNoPageCap) = 0;
    virtual void removeHelperPage(const std::string& channel) = 0;
    // Passes request on to the other instances' pages of channel; returns
    // how many pages of channel are open on all instances, this one's included.
    virtual Result<std::size_t> announceHelpRequest(const std::string& channel, SharedBytes request) = 0;
    // Set once, before anything is announced: receives requests announced
    // elsewhere, on a thread of the store's own (never under the hub's lock).
    using HelpDelivery = std::function<void(const std::string& channel, SharedBytes request)>;
    virtual void onHelpRequestElsewhere(HelpDelivery deliver) = 0;

    struct Counts {
        std::size_t codes = 0;
        std::size_t helpRequests = 0;
    };
    virtual Counts counts() const = 0;

    // Rooms across instances. Each room lives on one instance (the one its
    // clients meet on); one process holds every room, so these defaults
    // answer "here".
    struct RoomPlace {
        bool here = true;
        std::string instance;  // the holder, when elsewhere
        std::string address;   // HOST:PORT it is reached at
    };
    // Makes this instance one of several, reached by the others at
    // HOST:PORT address. Called once, before the first of the calls below.
    virtual void joinCluster(const std::string& /*address*/) {}
    // Makes this instance the room's holder unless another live instance
    // holds it, and says where it lives. Whether an instance lives is told
    // only by its own liveness key: never by another failing to reach it.
    virtual Result<RoomPlace> holdRoom(const std::string& /*room*/) {
        return RoomPlace{};
    }
    // Lets room go; false when another instance holds it now (its short code
    // is then that instance's to keep).
    virtual bool releaseRoom(const std::string& /*room*/) { return true; }
    // Called every second: tells the other instances this one is alive.
    virtual void heartbeat(TimePoint /*now*/) {}
    // The secret the instances of one cluster prove themselves to each other
    // with; none before it was fetched, and none in one process.
    virtual std::optional<std::string> clusterSecret() const { return std::nullopt; }
};

class MemoryState final : public SharedState {
public:
    explicit MemoryState(HelpStoreLimits help, CountedLimits counted = {})
        : help_(help),
          helpLimits_(help),
          lookups_(counted.codeLookupsPerSource, counted.maxTrackedKeys),
          joins_(counted.viewerJoinsPerRoom, counted.maxTrackedKeys) {}

    Result<bool> claimCode(const std::string& code, const std::string& room) override {
        return codes_.try_emplace(code, room).first->second == room;
    }
    Result<std::optional<std::string>> roomOfCode(const std::string& code) const override {
        const auto it = codes_.find(code);
        if (it == codes_.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    void releaseCode(const std::string& code, const std::string& room) override {
        if (auto it = codes_.find(code); it != codes_.end() && it->second == room) codes_.erase(it);
    }

    Result<bool> keepHelpRequest(const std::string& channel, SharedBytes request, TimePoint now,
                                 const std::string& source) override {
        return help_.add(channel, std::move(request), now, source);
    }
    Result<std::vector<SharedBytes>> helpRequests(const std::string& channel, TimePoint now) override {
        return help_.pending(channel, now);
    }
    void expireHelpRequests(TimePoint now) override { help_.expire(now); }

    void clear() override {
        codes_.clear();
        help_ = HelpStore(helpLimits_);
        pages_.clear();
    }
    Counts counts() const override { return {codes_.size(), help_.count()}; }

    Result<bool> takeCodeLookup(const std::string& source, TimePoint now) override {
        return lookups_.allow(source, now);
    }
    Result<bool> takeViewerJoin(const std::string& room, TimePoint now) override { return joins_.allow(room, now); }

    Result<bool> addHelperPage(const std::string& channel, std::size_t cap = kNoPageCap) override {
        const auto it = pages_.find(channel);
        const std::size_t open = it == pages_.end() ? 0 : it->second;
        if (open >= cap) return false;
        pages_[channel] = open + 1;
        return true;
    }
    void removeHelperPage(const std::string& channel) override {
        if (auto it = pages_.find(channel); it != pages_.end() && --it->second == 0) pages_.erase(it);
    }
    Result<std::size_t> announceHelpRequest(const std::string& channel, SharedBytes) override {
        const auto it = pages_.find(channel);
        return it == pages_.end() ? std::size_t{0} : it->second;
    }
    void onHelpRequestElsewhere(HelpDelivery) override {}  // there is no elsewhere

private:
    std::unordered_map<std::string, std::string> codes_;  // short code -> room id
    HelpStore help_;
    HelpStoreLimits helpLimits_;
    RateLimiter lookups_;
    RateLimiter joins_;
    std::unordered_map<std::string, std::size_t> pages_;  // channel -> helper pages open
};

}  // namespace zintra::relay
