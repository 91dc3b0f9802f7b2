// The relay's state kept in Redis (RedisState): two instances of it on one
// redis-server of this process's own, against the one-process MemoryState
// under the same random operations. Together the two instances must behave
// as the one process does:
//   - short codes: every claim, look-up (from either instance) and release
//     answers the same, and the first instance counts the codes it holds;
//   - help requests stored from either instance: kept or not alike, and
//     every channel lists the same requests in the same order, also as time
//     passes and they expire; a request too large for the store is kept by
//     neither;
//   - helper pages opened and closed on either instance: each announcement
//     counts the pages of both;
//   - the code look-up and viewer-join buckets, taken from either instance:
//     each store answers as a token bucket in exact arithmetic does, except
//     at exactly one token, where floating point may land either side (the
//     bucket then follows that store's answer). MemoryState counts on the
//     input's clock, Redis's buckets on Redis's own (TIME in the script):
//     time the input lets pass reaches those by moving each bucket's last
//     count back by as much.
// Where they differ by design nothing is compared: clear() (Redis keeps the
// shared state for the other instances), the count of stored requests
// (Redis does not count them), and expiry in real time (every key outlives
// an input by far; the clock the stores read is the input's, except the
// buckets').
// Announcements travel over pub/sub: once an input announces, each instance
// listens (as the relay does, from the store's own thread), and every
// request one instance announces must reach the other's listener, whole,
// with its channel, once and in order, and never its own (the relay has
// already given it to its own pages).
// Rooms across instances have no one-process counterpart and are checked
// against a small model instead: a room answers "elsewhere" only naming the
// other instance, at its address, while that one is alive and holds the
// room; "here" whenever the holder is this instance, none, or gone; a
// release succeeds unless the other instance holds the room. Instances die
// by their key being deleted and come back with their next heartbeat.
//
// redis-server is started once per process on a free loopback port and
// flushed before each input; without it the target fails at once.
#include "redis_fixture.hpp"
#include "relay/cluster/redis_state.hpp"
#include "relay/shared_state.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace zintra::relay;
using namespace std::chrono_literals;
using zintra::Result;
using zintra::fuzz::RedisFixture;

constexpr std::array<const char*, 3> kChannels{"Chan-A_12345", "Chan-B_12345", "Chan-C_12345"};
constexpr std::array<const char*, 3> kSources{"192.0.2.1", "2001:db8::/64", ""};
constexpr std::array<const char*, 4> kCodes{"ABCD", "BCDE", "WXYZ", "MNPQ"};
constexpr std::array<const char*, 3> kRooms{"Room-A_12345", "Room-B_12345", "Room-C_12345"};
constexpr std::array<const char*, 2> kInstances{"instance-a", "instance-b"};
constexpr std::array<const char*, 2> kAddresses{"127.0.0.1:1001", "127.0.0.1:1002"};
// Keys and the announcement channel are named under "fuzz<input>:": a
// listener of an earlier input that Redis has not yet seen go still counts
// on its own channel only.
std::string keyPrefix(std::size_t input) { return "fuzz" + std::to_string(input) + ":"; }
constexpr int kMaxSteps = 40;
constexpr auto kDeliveryWait = 10s;  // far above a loopback round trip, even under load
// Room for every request the caps let in at once, so that MemoryState's cap
// on the whole store, which RedisState does not have, never applies.
constexpr std::size_t kStoreBytes = 16 << 10;
constexpr std::size_t kMaxPadding = 600;

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "redis_state: %s\n", what);
    std::abort();
}

RedisFixture& redis() {
    static RedisFixture fixture;
    return fixture;
}

// A token bucket in exact arithmetic: tokens counted in 1/60000ths, so a
// rate per minute refills `rate` units each millisecond.
class ExactBucket {
public:
    // Whether taking a token (took) or not is right at nowMs; then follows it.
    bool follow(unsigned rate, long long nowMs, bool took) {
        if (rate == 0) return took;
        const long long full = rate * kOne;
        const long long available =
            units_ < 0 ? full : std::min(full, units_ + std::max(0LL, nowMs - lastMs_) * static_cast<long long>(rate));
        const bool right = available == kOne || took == (available >= kOne);
        if (took) {
            units_ = available - kOne;
            lastMs_ = nowMs;
        }
        return right;
    }
    // The bucket was last counted ms earlier than it was.
    void age(long long ms) { lastMs_ -= ms; }

private:
    static constexpr long long kOne = 60000;
    long long units_ = -1;  // never taken from: full
    long long lastMs_ = 0;
};

std::vector<std::string> texts(const Result<std::vector<SharedBytes>>& requests) {
    require(requests.ok(), "listing requests failed");
    std::vector<std::string> out;
    for (const auto& r : *requests) out.push_back(*r);
    return out;
}

// The announcements one instance's listener delivered, in order.
class Inbox {
public:
    using Item = std::pair<std::string, std::string>;  // channel, request

    void deliver(const std::string& channel, const SharedBytes& request) {
        std::lock_guard lock(mu_);
        items_.emplace_back(channel, *request);
        arrived_.notify_all();
    }
    // What arrived once at least count items have (or the wait ran out).
    std::vector<Item> waitFor(std::size_t count) {
        std::unique_lock lock(mu_);
        arrived_.wait_for(lock, kDeliveryWait, [&] { return items_.size() >= count; });
        return items_;
    }

private:
    std::mutex mu_;
    std::condition_variable arrived_;
    std::vector<Item> items_;
};

// Who holds each room, as far as the instances' answers and heartbeats tell.
class Holders {
public:
    static constexpr int kNone = -1;
    static constexpr int kUnknown = 2;

    void hold(int self, const std::string& room, bool replacingOther, const SharedState::RoomPlace& place) {
        const int other = 1 - self;
        int& holder = holder_.try_emplace(room, kNone).first->second;
        if (!place.here) {
            require(place.instance == kInstances[other] && place.address == kAddresses[other],
                    "a room lives elsewhere than on the other instance");
            require(alive_[other] && !replacingOther, "a room lives on an instance gone or being replaced");
            require(holder == kUnknown || holder == other, "a room lives elsewhere though the other does not hold it");
            holder = other;
            return;
        }
        if (holder == other) {
            require(!alive_[other] || replacingOther, "a room held by a live instance was taken");
        }
        holder = self;
        everHeld_[self].insert(room);
    }

    void release(int self, const std::string& room, bool released) {
        int& holder = holder_.try_emplace(room, kNone).first->second;
        if (holder != kUnknown) require(released == (holder == self || holder == kNone), "release answered wrongly");
        holder = released ? kNone : 1 - self;
    }

    // A heartbeat may renew the instance's rooms: one it held that is now
    // free or held by a dead instance may be its own again.
    void heartbeat(int self) {
        alive_[self] = true;
        const int other = 1 - self;
        for (const auto& room : everHeld_[self]) {
            int& holder = holder_[room];
            if (holder != self && !(holder == other && alive_[other])) holder = kUnknown;
        }
    }
    void lapse(int self) { alive_[self] = false; }

private:
    std::map<std::string, int> holder_;
    std::array<bool, 2> alive_{true, true};
    std::array<std::set<std::string>, 2> everHeld_;
};

class Driver {
public:
    Driver(FuzzedDataProvider& in, HelpStoreLimits help, CountedLimits counted, std::size_t input)
        : in_(in), prefix_(keyPrefix(input)), counted_(counted), memory_(help, counted) {
        for (int i = 0; i < 2; ++i) {
            RedisStateOptions options;
            options.endpoint = RedisEndpoint{"127.0.0.1", redis().port(), "", 0, false};
            options.help = help;
            options.counted = counted;
            options.keyPrefix = prefix_;
            options.instanceTtl = 1h;
            options.instanceId = kInstances[i];
            redis_[i] = std::make_unique<RedisState>(options, [this] { return now_; }, [this] { return wall(); });
            redis_[i]->joinCluster(kAddresses[i]);
            redis_[i]->heartbeat(now_);
        }
        const auto secret = redis_[0]->clusterSecret();
        require(secret && secret->size() == 64 && secret == redis_[1]->clusterSecret(),
                "the instances do not share one cluster secret");
    }

    void step() {
        switch (in_.ConsumeIntegralInRange<int>(0, 13)) {
            case 0: claimCode(); break;
            case 1: releaseCode(); break;
            case 2: lookUpCode(); break;
            case 3: keepRequest(); break;
            case 4: compareRequests(pickInstance()); break;
            case 5: takeLookup(); break;
            case 6: takeJoin(); break;
            case 7: openPage(); break;
            case 8: closePage(); break;
            case 9: announce(); break;
            case 10: passTime(); break;
            case 11: holdRoom(); break;
            case 12: releaseRoom(); break;
            case 13: lapse(); break;
        }
    }

    // Nothing but the other instance's announcements reached a listener.
    void finish() {
        if (!listening_) return;
        for (int i = 0; i < 2; ++i) {
            require(inboxes_[i].waitFor(0) == announced_[i],
                    "a listener got an announcement twice or its own");
        }
    }

private:
    std::chrono::system_clock::time_point wall() const {
        return std::chrono::system_clock::time_point{} +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(now_.time_since_epoch());
    }
    long long nowMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count(); }
    int pickInstance() { return in_.ConsumeBool() ? 1 : 0; }

    void compareCodeCounts() {
        if (!heldCodesDropped_) {
            require(redis_[0]->counts().codes == memory_.counts().codes, "codes held differ");
        }
    }

    void claimCode() {
        const std::string code = in_.PickValueInArray(kCodes);
        const std::string room = in_.PickValueInArray(kRooms);
        const auto want = memory_.claimCode(code, room);
        const auto got = redis_[0]->claimCode(code, room);
        require(got.ok(), "claim failed");
        require(*got == *want, "claim answers differ");
        compareCodeCounts();
    }

    void releaseCode() {
        const std::string code = in_.PickValueInArray(kCodes);
        const std::string room = in_.PickValueInArray(kRooms);
        memory_.releaseCode(code, room);
        redis_[0]->releaseCode(code, room);
        compareCodeCounts();
    }

    void lookUpCode() {
        const int self = pickInstance();
        const std::string code = in_.ConsumeBool() ? std::string(in_.PickValueInArray(kCodes)) : in_.ConsumeRandomLengthString(8);
        const auto want = memory_.roomOfCode(code);
        const auto got = redis_[self]->roomOfCode(code);
        require(got.ok(), "look-up failed");
        require(*got == *want, "look-ups differ");
    }

    void keepRequest() {
        const int self = pickInstance();
        const std::string channel = in_.PickValueInArray(kChannels);
        const std::string source = in_.PickValueInArray(kSources);
        std::string body = std::to_string(serial_++) + ":";
        if (in_.ConsumeIntegralInRange<int>(0, 15) == 0) {
            body.append(kStoreBytes, 'x');  // more than the store takes at all
        } else {
            body += in_.ConsumeRandomLengthString(kMaxPadding);
        }
        const auto request = std::make_shared<const std::string>(std::move(body));
        const auto want = memory_.keepHelpRequest(channel, request, now_, source);
        const auto got = redis_[self]->keepHelpRequest(channel, request, now_, source);
        require(got.ok(), "keeping a request failed");
        require(*got == *want, "kept differs");
        compareRequests(self);
    }

    void compareRequests(int self) {
        for (const char* channel : kChannels) {
            require(texts(redis_[self]->helpRequests(channel, now_)) == texts(memory_.helpRequests(channel, now_)),
                    "stored requests differ");
        }
    }

    void takeLookup() {
        const int self = pickInstance();
        const std::string source = in_.PickValueInArray(kSources);
        checkTake(memory_.takeCodeLookup(source, now_), [&] { return redis_[self]->takeCodeLookup(source, now_); },
                  counted_.codeLookupsPerSource, "lookups:" + source);
    }

    void takeJoin() {
        const int self = pickInstance();
        const std::string room = in_.PickValueInArray(kRooms);
        checkTake(memory_.takeViewerJoin(room, now_), [&] { return redis_[self]->takeViewerJoin(room, now_); },
                  counted_.viewerJoinsPerRoom, "joins:" + room);
    }

    // Redis counts at a moment of its clock between the TIME read before
    // the call and the reply: a token taken stamps the bucket with it, and
    // a refusal is right only if the bucket held less than one token at
    // the earliest (buckets only fill as time passes).
    template <typename TakeShared>
    void checkTake(const Result<bool>& memory, TakeShared takeShared, unsigned rate, const std::string& key) {
        require(memory.ok(), "taking a token failed");
        require(memoryBuckets_[key].follow(rate, nowMs(), *memory), "the memory bucket answered wrongly");
        const auto before = redis().timeMs();
        const auto shared = takeShared();
        require(before && shared.ok(), "taking a token failed");
        std::optional<long long> countedAt = before;
        if (*shared && rate != 0) {
            const auto stamp = redis().hashField(prefix_ + key, "at");
            countedAt = stamp ? std::optional<long long>(std::stoll(*stamp)) : std::nullopt;
        }
        require(countedAt.has_value(), "a bucket Redis took from holds no time");
        require(sharedBuckets_[key].follow(rate, *countedAt, *shared), "the shared bucket answered wrongly");
    }

    void openPage() {
        const int self = pickInstance();
        const std::string channel = in_.PickValueInArray(kChannels);
        require(redis_[self]->addHelperPage(channel).ok(), "opening a page failed");
        require(memory_.addHelperPage(channel).ok(), "opening a page failed in memory");
        ++pages_[self][channel];
    }

    void closePage() {
        const int self = pickInstance();
        const std::string channel = in_.PickValueInArray(kChannels);
        auto& open = pages_[self][channel];
        if (open == 0) return;  // an instance closes only pages it opened
        --open;
        redis_[self]->removeHelperPage(channel);
        memory_.removeHelperPage(channel);
    }

    void announce() {
        const int self = pickInstance();
        const std::string channel = in_.PickValueInArray(kChannels);
        const auto request = std::make_shared<const std::string>(in_.ConsumeRandomLengthString(64));
        listen();
        const auto want = memory_.announceHelpRequest(channel, request);
        const auto got = redis_[self]->announceHelpRequest(channel, request);
        require(got.ok(), "announcing failed");
        require(*got == *want, "pages counted differ");
        // The other's listener gets it after everything before it; had this
        // instance's own listener passed on any of its own, that would show
        // in its list when the other instance next announces.
        auto& expected = announced_[1 - self];
        expected.emplace_back(channel, *request);
        require(inboxes_[1 - self].waitFor(expected.size()) == expected,
                "the other instance's listener did not get exactly what was announced");
    }

    // Both instances listen for announcements; returns once Redis counts
    // both subscriptions, so that nothing announced after is missed.
    void listen() {
        if (listening_) return;
        listening_ = true;
        for (int i = 0; i < 2; ++i) {
            redis_[i]->onHelpRequestElsewhere(
                [this, i](const std::string& channel, SharedBytes request) {
                    inboxes_[i].deliver(channel, request);
                });
        }
        const std::string channel = prefix_ + "announce:0";
        const auto deadline = std::chrono::steady_clock::now() + kDeliveryWait;
        while (redis().subscribers(channel) < 2) {
            require(std::chrono::steady_clock::now() < deadline, "the listeners never subscribed");
            std::this_thread::sleep_for(1ms);
        }
    }

    // Time passes; both instances sweep, as the server does every second.
    void passTime() {
        constexpr std::array<std::chrono::milliseconds, 4> kUnits{1ms, 100ms, 1000ms, 20000ms};
        const auto unit = in_.PickValueInArray(kUnits);
        const auto passed = unit * in_.ConsumeIntegralInRange<int>(0, 255);
        now_ += passed;
        ageSharedBuckets(passed.count());
        memory_.expireHelpRequests(now_);
        for (int i = 0; i < 2; ++i) {
            redis_[i]->heartbeat(now_);
            redis_[i]->expireHelpRequests(now_);
            holders_.heartbeat(i);
        }
        compareRequests(pickInstance());
    }

    // Redis's buckets see the time pass that its clock has not.
    void ageSharedBuckets(long long ms) {
        for (auto& [key, bucket] : sharedBuckets_) {
            const auto at = redis().hashField(prefix_ + key, "at");
            if (!at) continue;  // only refused so far: Redis keeps nothing
            require(redis().setHashField(prefix_ + key, "at", std::to_string(std::stoll(*at) - ms)),
                    "ageing a bucket failed");
            bucket.age(ms);
        }
    }

    void holdRoom() {
        const int self = pickInstance();
        const std::string room = in_.PickValueInArray(kRooms);
        (void)in_.ConsumeBool();  // once: the holder being replaced; a failed dial no longer replaces one
        const bool replacing = false;
        const auto place = redis_[self]->holdRoom(room);
        require(place.ok(), "holding a room failed");
        holders_.hold(self, room, replacing, *place);
    }

    void releaseRoom() {
        const int self = pickInstance();
        const std::string room = in_.PickValueInArray(kRooms);
        const bool released = redis_[self]->releaseRoom(room);
        holders_.release(self, room, released);
        if (!released && self == 0) heldCodesDropped_ = true;  // the room's codes are the other instance's now
    }

    void lapse() {
        const int self = pickInstance();
        require(redis().erase(prefix_ + "instance:" + kInstances[self]), "deleting an instance key failed");
        holders_.lapse(self);
    }

    FuzzedDataProvider& in_;
    const std::string prefix_;
    const CountedLimits counted_;
    TimePoint now_ = TimePoint{} + 1000h;
    MemoryState memory_;
    // Before the stores: their listener threads deliver here until they are gone.
    std::array<Inbox, 2> inboxes_;
    std::array<std::vector<Inbox::Item>, 2> announced_;  // what each listener must get
    bool listening_ = false;
    std::array<std::unique_ptr<RedisState>, 2> redis_;
    std::map<std::string, ExactBucket> memoryBuckets_;
    std::map<std::string, ExactBucket> sharedBuckets_;
    std::array<std::map<std::string, int>, 2> pages_;
    Holders holders_;
    std::size_t serial_ = 0;
    bool heldCodesDropped_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!redis().start()) {
        std::fprintf(stderr, "redis_state: redis-server could not be started (is it installed?)\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    require(redis().flushAll(), "FLUSHALL failed");
    FuzzedDataProvider in(data, size);
    HelpStoreLimits help;
    help.ttl = std::chrono::seconds(in.ConsumeIntegralInRange<int>(5, 100));
    help.maxPerChannel = in.ConsumeIntegralInRange<std::size_t>(0, 6);
    help.maxPerSource = in.ConsumeIntegralInRange<std::size_t>(0, 6);
    help.maxBytes = kStoreBytes;
    CountedLimits counted;
    counted.codeLookupsPerSource = in.ConsumeIntegralInRange<unsigned>(0, 8);
    counted.viewerJoinsPerRoom = in.ConsumeIntegralInRange<unsigned>(0, 8);

    static std::size_t inputs = 0;
    Driver driver(in, help, counted, inputs++);
    for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) driver.step();
    driver.finish();
    return 0;
}
