// The store instances share: one contract for both stores, and hubs of two
// instances meeting in one Redis, including Redis going away and coming back,
// also over TLS.

#include "fake_peer.hpp"
#include "test_cert.hpp"
#include "redis_server.hpp"
#include "relay/close_codes.hpp"
#include "relay/hub.hpp"
#include "relay/join_request.hpp"
#include "relay/cluster/redis_connection.hpp"
#include "relay/cluster/redis_state.hpp"
#include "relay/cluster/redis_subscriber.hpp"
#include "relay/shared_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zintra::relay {
namespace {

using namespace std::chrono_literals;

// A time the test thread moves while the Redis subscriber's thread reads it
// (a help request from elsewhere is delivered there).
class SharedTime {
public:
    explicit SharedTime(TimePoint t) : t_(t) {}
    operator TimePoint() const { return t_.load(); }
    SharedTime& operator=(TimePoint t) {
        t_.store(t);
        return *this;
    }
    // Only the test thread moves the time, so load and store need no loop.
    SharedTime& operator+=(TimePoint::duration d) {
        t_.store(t_.load() + d);
        return *this;
    }

private:
    std::atomic<TimePoint> t_;
};

// A clock the test moves; the wall clock moves with it.
struct TestClock {
    SharedTime now{TimePoint{} + 1000h};
    Clock steady() {
        return [this] { return TimePoint{now}; };
    }
    WallClock wall() {
        return [this] {
            return std::chrono::system_clock::time_point{} +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(TimePoint{now}.time_since_epoch());
        };
    }
};

std::string uniquePrefix() {
    static std::atomic<int> next{0};
    return "test" + std::to_string(getpid()) + "-" + std::to_string(next++) + ":";
}

// Time passing for Redis's bucket: its last count moved back by d.
void ageBucket(RedisServer& redis, const std::string& key, std::chrono::milliseconds d) {
    const long long at = std::stoll(redis.command({"HGET", key, "at"}));
    redis.command({"HSET", key, "at", std::to_string(at - d.count())});
}

// The relay's defaults: ten code look-ups per source and six joins per room a minute.
constexpr CountedLimits kCounted{10, 6};

std::unique_ptr<RedisState> redisStore(std::uint16_t port, TestClock& clock, HelpStoreLimits help = {},
                                       std::string prefix = uniquePrefix(), CountedLimits counted = kCounted,
                                       std::string instanceId = {}) {
    RedisStateOptions options;
    options.instanceId = std::move(instanceId);
    options.endpoint = RedisEndpoint{"127.0.0.1", port, "", 0, false};
    options.help = help;
    options.counted = counted;
    options.keyPrefix = std::move(prefix);
    return std::make_unique<RedisState>(std::move(options), clock.steady(), clock.wall());
}

SharedBytes bytes(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

std::vector<std::string> texts(const Result<std::vector<SharedBytes>>& stored) {
    std::vector<std::string> out;
    if (!stored) return {"error: " + stored.message()};
    for (const auto& s : *stored) out.push_back(*s);
    return out;
}

enum class StoreKind { memory, redis };

class SharedStateContract : public ::testing::TestWithParam<StoreKind> {
protected:
    static void SetUpTestSuite() { redis_ = new RedisServer(); }
    static void TearDownTestSuite() {
        delete redis_;
        redis_ = nullptr;
    }
    std::unique_ptr<SharedState> make(HelpStoreLimits help = {}, CountedLimits counted = kCounted) {
        if (GetParam() == StoreKind::memory) return std::make_unique<MemoryState>(help, counted);
        return redisStore(redis_->port(), clock_, help, uniquePrefix(), counted);
    }
    TestClock clock_;
    static RedisServer* redis_;
};
RedisServer* SharedStateContract::redis_ = nullptr;

TEST_P(SharedStateContract, ACodeNamesOneRoomUntilThatRoomFreesIt) {
    auto store = make();
    EXPECT_EQ(store->roomOfCode("ABCD")->value_or("none"), "none");
    EXPECT_TRUE(*store->claimCode("ABCD", "room-one"));
    EXPECT_TRUE(*store->claimCode("ABCD", "room-one"));  // the same room again
    EXPECT_FALSE(*store->claimCode("ABCD", "room-two"));
    EXPECT_EQ(store->roomOfCode("ABCD")->value_or("none"), "room-one");
    store->releaseCode("ABCD", "room-two");  // not its code: nothing happens
    EXPECT_EQ(store->roomOfCode("ABCD")->value_or("none"), "room-one");
    store->releaseCode("ABCD", "room-one");
    EXPECT_EQ(store->roomOfCode("ABCD")->value_or("none"), "none");
    EXPECT_TRUE(*store->claimCode("ABCD", "room-two"));
    EXPECT_EQ(store->roomOfCode("ABCD")->value_or("none"), "room-two");
}

TEST_P(SharedStateContract, HelpRequestsAreKeptPerChannelNewestWithinTheCapOldestFirst) {
    HelpStoreLimits limits;
    limits.maxPerChannel = 3;
    auto store = make(limits);
    for (const char* request : {"r1", "r2", "r3", "r4", "r5"}) {
        EXPECT_TRUE(*store->keepHelpRequest("chan-a", bytes(request), clock_.now, "10.0.0.1"));
        clock_.now += 1s;
    }
    EXPECT_TRUE(*store->keepHelpRequest("chan-b", bytes("other"), clock_.now, "10.0.0.1"));
    EXPECT_EQ(texts(store->helpRequests("chan-a", clock_.now)), (std::vector<std::string>{"r3", "r4", "r5"}));
    EXPECT_EQ(texts(store->helpRequests("chan-b", clock_.now)), (std::vector<std::string>{"other"}));
    EXPECT_EQ(texts(store->helpRequests("chan-c", clock_.now)), (std::vector<std::string>{}));
    // Binary content survives whole.
    const std::string binary("\0\x01:\xff\n", 5);
    EXPECT_TRUE(*store->keepHelpRequest("chan-d", bytes(binary), clock_.now, "10.0.0.1"));
    EXPECT_EQ(texts(store->helpRequests("chan-d", clock_.now)), (std::vector<std::string>{binary}));
}

TEST_P(SharedStateContract, HelpRequestsLapseAfterTheirTimeAndOversizedOnesAreNotKept) {
    HelpStoreLimits limits;
    limits.ttl = 60s;
    limits.maxBytes = 1024;
    auto store = make(limits);
    EXPECT_TRUE(*store->keepHelpRequest("chan-a", bytes("early"), clock_.now, "10.0.0.1"));
    clock_.now += 30s;
    EXPECT_TRUE(*store->keepHelpRequest("chan-a", bytes("late"), clock_.now, "10.0.0.2"));
    clock_.now += 29s;
    store->expireHelpRequests(clock_.now);
    EXPECT_EQ(texts(store->helpRequests("chan-a", clock_.now)), (std::vector<std::string>{"early", "late"}));
    clock_.now += 1s;
    store->expireHelpRequests(clock_.now);
    EXPECT_EQ(texts(store->helpRequests("chan-a", clock_.now)), (std::vector<std::string>{"late"}));
    clock_.now += 30s;
    EXPECT_EQ(texts(store->helpRequests("chan-a", clock_.now)), (std::vector<std::string>{}));
    EXPECT_FALSE(*store->keepHelpRequest("chan-a", bytes(std::string(1000, 'x')), clock_.now, "10.0.0.1"));
}

// The caps of stored help requests: a source gives up its own requests
// first, a full channel those of whoever holds most of it, a full store
// those of whoever holds most bytes (each request counts 128 bytes more than
// its length).
TEST_P(SharedStateContract, HelpCapsTakeFromTheSourceHoldingMostNeverFromAnother) {
    struct Add {
        std::chrono::seconds at;  // since the case began
        const char* channel;
        const char* source;
        std::string request;
        bool kept;
    };
    struct Case {
        const char* what;
        std::size_t perChannel;
        std::size_t perSource;
        std::vector<Add> adds;
        std::vector<std::pair<const char*, std::vector<std::string>>> expected;
        std::size_t storeBytes = HelpStoreLimits{}.maxBytes;
    };
    const std::vector<Case> cases = {
        {"a source at its cap gives up its own oldest, on any channel",
         32, 2,
         {{0s, "Chan-1", "s", "1", true}, {1s, "Chan-2", "s", "2", true}, {2s, "Chan-3", "s", "3", true},
          {3s, "Chan-1", "t", "t1", true}},
         {{"Chan-1", {"t1"}}, {"Chan-2", {"2"}}, {"Chan-3", {"3"}}}},
        {"a full channel: the source holding most gives up its oldest there",
         3, 8,
         {{0s, "Chan-1", "a", "a1", true}, {0s, "Chan-1", "b", "b1", true}, {0s, "Chan-1", "b", "b2", true},
          {0s, "Chan-1", "c", "c1", true}},
         {{"Chan-1", {"a1", "b2", "c1"}}}},
        {"equal holders: the newcomer is left out",
         2, 8,
         {{0s, "Chan-1", "a", "a1", true}, {0s, "Chan-1", "b", "b1", true}, {0s, "Chan-1", "c", "c1", false}},
         {{"Chan-1", {"a1", "b1"}}}},
        {"a newcomer holding most gives up its own oldest",
         3, 8,
         {{0s, "Chan-1", "a", "a1", true}, {0s, "Chan-1", "a", "a2", true}, {0s, "Chan-1", "b", "b1", true},
          {0s, "Chan-1", "a", "a3", true}},
         {{"Chan-1", {"a2", "b1", "a3"}}}},
        {"a flood from one address leaves the others' requests",
         4, 8,
         {{0s, "Chan-1", "g", "genuine", true}, {0s, "Chan-1", "h", "other", true}, {0s, "Chan-1", "j", "j1", true},
          {0s, "Chan-1", "j", "j2", true}, {0s, "Chan-1", "j", "j3", true}, {0s, "Chan-1", "j", "j4", true},
          {0s, "Chan-1", "j", "j5", true}},
         {{"Chan-1", {"genuine", "other", "j4", "j5"}}}},
        {"lapsed requests hold no place",
         2, 1,
         {{0s, "Chan-1", "a", "old-a", true}, {0s, "Chan-1", "b", "old-b", true}, {3600s, "Chan-1", "c", "c1", true},
          {3600s, "Chan-1", "d", "d1", true}, {3600s, "Chan-2", "a", "a2", true}},
         {{"Chan-1", {"c1", "d1"}}, {"Chan-2", {"a2"}}}},
        {"a full store: the source holding most bytes gives up its oldest, on any channel",
         32, 8,
         {{0s, "Chan-1", "a", "a1", true}, {0s, "Chan-2", "a", "a2", true}, {0s, "Chan-1", "b", "b1", true},
          {0s, "Chan-3", "c", "c1", true}},
         {{"Chan-1", {"b1"}}, {"Chan-2", {"a2"}}, {"Chan-3", {"c1"}}},
         400},
        {"a full store: bytes count, not requests",
         32, 8,
         {{0s, "Chan-1", "a", std::string(200, 'A'), true}, {0s, "Chan-2", "b", "b1", true},
          {0s, "Chan-2", "b", "b2", true}, {0s, "Chan-3", "c", "c1", true}},
         {{"Chan-1", {}}, {"Chan-2", {"b1", "b2"}}, {"Chan-3", {"c1"}}},
         600},
        {"a full store: a newcomer holding as much as anyone is left out",
         32, 8,
         {{0s, "Chan-1", "a", "a1", true}, {0s, "Chan-2", "b", "b1", true}, {0s, "Chan-3", "c", "c1", true},
          {0s, "Chan-1", "d", "d1", false}},
         {{"Chan-1", {"a1"}}, {"Chan-2", {"b1"}}, {"Chan-3", {"c1"}}},
         400},
        {"a full store: a newcomer holding most gives up its own oldest",
         32, 8,
         {{0s, "Chan-1", "a", "a1", true}, {0s, "Chan-2", "a", "a2", true}, {0s, "Chan-1", "b", "b1", true},
          {0s, "Chan-2", "a", "a3", true}},
         {{"Chan-1", {"b1"}}, {"Chan-2", {"a2", "a3"}}},
         400},
        {"lapsed requests give their bytes back, whatever their channel",
         32, 8,
         {{0s, "Chan-1", "a", "a1", true}, {0s, "Chan-2", "b", "b1", true}, {0s, "Chan-3", "c", "c1", true},
          {3600s, "Chan-4", "d", "d1", true}, {3600s, "Chan-4", "e", "e1", true},
          {3600s, "Chan-4", "f", "f1", true}},
         {{"Chan-1", {}}, {"Chan-4", {"d1", "e1", "f1"}}},
         400},
    };
    for (const auto& c : cases) {
        HelpStoreLimits limits;
        limits.maxPerChannel = c.perChannel;
        limits.maxPerSource = c.perSource;
        limits.maxBytes = c.storeBytes;
        auto store = make(limits);
        const TimePoint start = clock_.now;
        for (std::size_t i = 0; i < c.adds.size(); ++i) {
            const auto& add = c.adds[i];
            clock_.now = start + add.at;
            auto kept = store->keepHelpRequest(add.channel, bytes(add.request), clock_.now, add.source);
            ASSERT_TRUE(kept.ok()) << kept.message();
            EXPECT_EQ(*kept, add.kept) << c.what << ", request " << add.request;
        }
        for (const auto& [channel, requests] : c.expected) {
            EXPECT_EQ(texts(store->helpRequests(channel, clock_.now)), requests) << c.what << ", " << channel;
        }
        clock_.now = start + 2h;
    }
}

// Both limits are the same bucket: a minute's allowance at once, then one
// token every 60/rate s, per key.
TEST_P(SharedStateContract, LimitsRefillContinuouslyPerKey) {
    struct Step {
        std::chrono::milliseconds at;  // since the case began
        const char* key;
        bool allowed;
    };
    struct Case {
        const char* what;
        unsigned perMinute;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a minute's allowance at once, then one every 20 s",
         3,
         {{0s, "a", true}, {0s, "a", true}, {0s, "a", true}, {0s, "a", false}, {19s, "a", false},
          {20s, "a", true}, {20s, "a", false}, {39s, "a", false}, {40s, "a", true}}},
        {"keys are counted apart", 2, {{0s, "a", true}, {0s, "a", true}, {0s, "a", false}, {0s, "b", true}}},
        {"an idle minute refills the bucket, and no further",
         2,
         {{0s, "a", true}, {0s, "a", true}, {10min, "a", true}, {10min, "a", true}, {10min, "a", false}}},
        {"refusals spend nothing",
         1,
         {{0s, "a", true}, {30s, "a", false}, {59s, "a", false}, {60s, "a", true}}},
        {"a clock behind the last take adds nothing",
         1,
         {{30s, "a", true}, {0s, "a", false}, {89s, "a", false}, {90s, "a", true}}},
        {"0: no limit", 0, {{0s, "a", true}, {0s, "a", true}, {0s, "a", true}}},
    };
    for (const auto& c : cases) {
        for (const bool lookups : {true, false}) {
            const CountedLimits limits = lookups ? CountedLimits{c.perMinute, 0} : CountedLimits{0, c.perMinute};
            auto store = make({}, limits);
            const TimePoint start = clock_.now;
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                const auto& step = c.steps[i];
                // Redis refills on its own clock, which the test cannot move:
                // there only one moment's steps are checked (the refill is, in RedisBuckets).
                if (GetParam() == StoreKind::redis && step.at != c.steps.front().at) break;
                clock_.now = start + step.at;
                auto taken = lookups ? store->takeCodeLookup(step.key, clock_.now)
                                     : store->takeViewerJoin(step.key, clock_.now);
                ASSERT_TRUE(taken.ok()) << taken.message();
                EXPECT_EQ(*taken, step.allowed) << c.what << ", step " << i << (lookups ? " (look-ups)" : " (joins)");
                // The other limit's buckets are apart from this one's.
                auto other = lookups ? store->takeViewerJoin(step.key, clock_.now)
                                     : store->takeCodeLookup(step.key, clock_.now);
                EXPECT_TRUE(*other);
            }
            clock_.now = start + 1h;
        }
    }
}

// A page beyond the cap is refused, and one that closes frees its place.
TEST_P(SharedStateContract, HelperPagesAreCappedPerChannel) {
    auto store = make();
    EXPECT_TRUE(*store->addHelperPage("chan-a", 2));
    EXPECT_TRUE(*store->addHelperPage("chan-a", 2));
    EXPECT_FALSE(*store->addHelperPage("chan-a", 2));
    EXPECT_TRUE(*store->addHelperPage("chan-b", 2));
    EXPECT_FALSE(*store->addHelperPage("chan-c", 0));
    EXPECT_EQ(*store->announceHelpRequest("chan-a", bytes("x")), 2u);
    store->removeHelperPage("chan-a");
    EXPECT_EQ(*store->announceHelpRequest("chan-a", bytes("x")), 1u);
    EXPECT_TRUE(*store->addHelperPage("chan-a", 2));
    EXPECT_FALSE(*store->addHelperPage("chan-a", 2));
    EXPECT_EQ(*store->announceHelpRequest("chan-a", bytes("x")), 2u);
}

// Scripts go by digest once sent; a Redis that forgot them (SCRIPT FLUSH)
// is sent them whole again, and the call is answered as if nothing happened.
TEST(RedisScripts, AFlushedScriptCacheIsRefilled) {
    RedisServer redis;
    TestClock clock;
    auto store = redisStore(redis.port(), clock);
    EXPECT_TRUE(*store->claimCode("ABCD", "room-one"));
    EXPECT_TRUE(*store->claimCode("ABCD", "room-one"));  // by digest now
    const auto flush = [&] { EXPECT_EQ(redis.command({"SCRIPT", "FLUSH"}), "OK"); };
    flush();
    auto again = store->claimCode("ABCD", "room-one");
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_TRUE(*again);
    EXPECT_FALSE(*store->claimCode("ABCD", "room-two"));
    // Renewals: several batch calls in one pipeline, all forgotten at once.
    const std::string prefix = uniquePrefix();
    auto holder = redisStore(redis.port(), clock, {}, prefix);
    constexpr int kCodes = 300;
    for (int i = 0; i < kCodes; ++i) ASSERT_TRUE(*holder->claimCode("C" + std::to_string(i), "room"));
    holder->expireHelpRequests(clock.now);  // the renewal script is sent once
    flush();
    for (int i = 0; i < kCodes; ++i) redis.command({"PEXPIRE", prefix + "code:C" + std::to_string(i), "5000"});
    clock.now += 1h;
    holder->expireHelpRequests(clock.now);
    for (int i = 0; i < kCodes; ++i) {
        EXPECT_GT(std::stoll(redis.command({"PTTL", prefix + "code:C" + std::to_string(i)})), 60000) << i;
    }
    EXPECT_EQ(holder->counts().codes, static_cast<std::size_t>(kCodes));
}

INSTANTIATE_TEST_SUITE_P(Stores, SharedStateContract, ::testing::Values(StoreKind::memory, StoreKind::redis),
                         [](const auto& store) { return store.param == StoreKind::memory ? "Memory" : "Redis"; });

JoinRequest query(const std::string& text) { return *parseJoinQuery(text); }
std::string closeOf(const FakePeer& peer) {
    for (const auto& line : peer.log) {
        if (line.starts_with("close ")) return line;
    }
    return "open";
}
std::string codeOf(const FakePeer& peer) {
    const std::string head = R"({"T":"code","Code":")";
    for (const auto& line : peer.log) {
        if (line.starts_with(head)) return line.substr(head.size(), 4);
    }
    return "";
}

// A client joining hub with the query text, from source.
std::shared_ptr<FakePeer> join(Hub& hub, const std::string& text, const std::string& source = {}) {
    auto peer = std::make_shared<FakePeer>();
    hub.join(peer, query(text), source);
    return peer;
}

// A connection that other threads write to (a store's listener thread
// delivers requests announced elsewhere); the test waits for what it expects.
class ListeningPeer : public FakePeer {
public:
    void sendText(SharedBytes text) override {
        std::lock_guard lock(mu_);
        log.push_back(*text);
    }
    void sendBinary(SharedBytes data) override {
        std::lock_guard lock(mu_);
        log.push_back("binary " + *data);
        changed_.notify_all();
    }
    // Whether line arrives within a few seconds.
    bool waitFor(const std::string& line) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, 10s, [&] { return std::find(log.begin(), log.end(), line) != log.end(); });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mu_);
        return log;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
};

// Two instances' hubs, each with its own connection to one Redis.
class TwoInstances : public ::testing::Test {
protected:
    explicit TwoInstances(HubLimits limits = {})
        : prefix_(uniquePrefix()),
          a_(limits, clock_.steady(), redisStore(redis_.port(), clock_, limits.help, prefix_)),
          b_(limits, clock_.steady(), redisStore(redis_.port(), clock_, limits.help, prefix_)) {}
    std::shared_ptr<ListeningPeer> listen(Hub& hub, const std::string& text) {
        auto peer = std::make_shared<ListeningPeer>();
        hub.join(peer, query(text));
        return peer;
    }
    // Whether n instances listen for announced requests (within a few seconds).
    bool listening(long long n) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            std::unique_ptr<redisContext, void (*)(redisContext*)> c(redisConnect("127.0.0.1", redis_.port()), redisFree);
            if (c && c->err == 0) {
                const std::string channel = prefix_ + "announce:0";
                std::unique_ptr<redisReply, void (*)(void*)> reply(
                    static_cast<redisReply*>(redisCommand(c.get(), "PUBSUB NUMSUB %s", channel.c_str())), freeReplyObject);
                if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == 2 && reply->element[1]->integer >= n) {
                    return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    RedisServer redis_;
    TestClock clock_;
    std::string prefix_;
    Hub a_;
    Hub b_;
};

TEST_F(TwoInstances, ShortCodesAndHelpRequestsBelongToBoth) {
    auto host = join(a_, "role=host&room=Room-A_12345&short=ABCD");
    EXPECT_EQ(codeOf(*host), "ABCD");
    // The code is taken for every instance: a host on B asking for it gets another.
    auto other = join(b_, "role=host&room=Room-B_12345&short=ABCD");
    EXPECT_NE(codeOf(*other), "");
    EXPECT_NE(codeOf(*other), "ABCD");
    // A viewer by code on A meets its host; on B the code is known but the
    // host is elsewhere, and the viewer is sent away cleanly.
    auto local = join(a_, "role=viewer&code=ABCD");
    EXPECT_EQ(closeOf(*local), "open");
    EXPECT_EQ(closeOf(*join(b_, "role=viewer&code=ABCD")), "close 1011 host on another instance");
    EXPECT_EQ(closeOf(*join(b_, "role=viewer&code=WXYZ")), "close 4404 unknown code");

    auto notify = join(a_, "role=notify&ch=Chan-A_12345");
    a_.onBinary(*notify, bytes("please help"));
    auto helper = join(b_, "role=helper&ch=Chan-A_12345");
    EXPECT_EQ(helper->log, (std::vector<std::string>{"binary please help"}));

    // A room's code is freed for all once its instance lets it go.
    a_.leave(*local);
    a_.leave(*host);
    clock_.now += HubLimits{}.roomLinger;
    a_.sweep();
    EXPECT_EQ(closeOf(*join(b_, "role=viewer&code=ABCD")), "close 4404 unknown code");
}

TEST_F(TwoInstances, AGuesserSpreadingLookupsOverBothGetsNoMoreThanTheLimit) {
    auto host = join(a_, "role=host&room=Room-A_12345&short=ABCD");
    const std::string guesser = "203.0.113.7";
    for (unsigned i = 0; i < kCounted.codeLookupsPerSource; ++i) {
        auto guess = join(i % 2 == 0 ? a_ : b_, "role=viewer&code=QQQQ", guesser);
        EXPECT_EQ(closeOf(*guess), "close 4404 unknown code") << i;
    }
    for (auto* hub : {&a_, &b_}) {
        // Even the right code: the source has used its minute.
        EXPECT_EQ(closeOf(*join(*hub, "role=viewer&code=ABCD", guesser)), "close 4429 too many code look-ups");
    }
    // Others are not held up, and a token comes back every 6 s.
    auto viewer = join(b_, "role=viewer&code=ABCD", "198.51.100.1");
    EXPECT_EQ(closeOf(*viewer), "close 1011 host on another instance");
    ageBucket(redis_, prefix_ + "lookups:" + guesser, 6s);  // Redis's clock, which refills
    EXPECT_EQ(closeOf(*join(b_, "role=viewer&code=QQQQ", guesser)), "close 4404 unknown code");
    EXPECT_EQ(closeOf(*join(a_, "role=viewer&code=QQQQ", guesser)), "close 4429 too many code look-ups");
}

TEST_F(TwoInstances, ViewerJoinsIntoOneRoomAreCountedOverBoth) {
    // Viewers by link for one room, coming and going on either instance.
    for (unsigned i = 0; i < kCounted.viewerJoinsPerRoom; ++i) {
        Hub& hub = i % 2 == 0 ? a_ : b_;
        auto viewer = join(hub, "role=viewer&room=Room-A_12345");
        EXPECT_EQ(closeOf(*viewer), "open") << i;
        hub.leave(*viewer);
    }
    for (auto* hub : {&a_, &b_}) {
        EXPECT_EQ(closeOf(*join(*hub, "role=viewer&room=Room-A_12345")), "close 4429 too many attempts");
        EXPECT_EQ(hub->stats().rooms, 0u);  // the refused viewers left no room behind
    }
    EXPECT_EQ(closeOf(*join(b_, "role=viewer&room=Room-B_12345")), "open");
    ageBucket(redis_, prefix_ + "joins:Room-A_12345", 10s);
    EXPECT_EQ(closeOf(*join(b_, "role=viewer&room=Room-A_12345")), "open");
}

TEST_F(TwoInstances, WithoutRedisNewLookupsAreRefusedAtOncePairedRoomsKeepForwardingAndServiceResumes) {
    auto host = join(a_, "role=host&room=Room-A_12345&short=ABCD");
    auto viewer = join(a_, "role=viewer&code=ABCD");
    a_.sweep();
    redis_.stop();

    for (auto* hub : {&a_, &b_}) {
        EXPECT_EQ(closeOf(*join(*hub, "role=host&room=Room-C_12345")), "close 1011 shared state unavailable");
        EXPECT_EQ(closeOf(*join(*hub, "role=viewer&code=ABCD")), "close 1011 shared state unavailable");
        // Neither limit is waived while it cannot be counted.
        EXPECT_EQ(closeOf(*join(*hub, "role=viewer&room=Room-F_12345")), "close 1011 shared state unavailable");
        EXPECT_EQ(closeOf(*join(*hub, "role=helper&ch=Chan-A_12345")), "close 1011 shared state unavailable");
    }
    auto notify = join(b_, "role=notify&ch=Chan-A_12345");
    b_.onBinary(*notify, bytes("please help"));
    EXPECT_EQ(closeOf(*notify), "close 1011 shared state unavailable");
    a_.onBinary(*host, bytes("still here"));
    EXPECT_EQ(viewer->log.back(), "binary still here");

    // Redis comes back empty: within a retry the instances serve again, and
    // the sweep puts the codes of the rooms A holds back.
    redis_.start();
    EXPECT_EQ(closeOf(*join(b_, "role=host&room=Room-C_12345")), "close 1011 shared state unavailable");
    clock_.now += 1s;
    EXPECT_NE(codeOf(*join(b_, "role=host&room=Room-D_12345")), "");
    clock_.now += HubLimits{}.roomLinger / 3;
    a_.sweep();
    EXPECT_EQ(closeOf(*join(b_, "role=viewer&code=ABCD")), "close 1011 host on another instance");
    EXPECT_EQ(closeOf(*join(b_, "role=host&room=Room-E_12345&short=ABCD")), "open");
}

TEST_F(TwoInstances, HelperPagesOnEitherInstanceCountAsOnlineAndHearEveryRequest) {
    ASSERT_TRUE(listening(2));
    auto pageA = listen(a_, "role=helper&ch=Chan-A_12345");
    auto pageB = listen(b_, "role=helper&ch=Chan-A_12345");
    auto leaving = listen(b_, "role=helper&ch=Chan-A_12345");
    auto elsewhere = listen(b_, "role=helper&ch=Chan-B_12345");

    auto notify = join(a_, "role=notify&ch=Chan-A_12345", "192.0.2.9");
    a_.onBinary(*notify, bytes("first"));
    EXPECT_EQ(notify->log, (std::vector<std::string>{R"({"Online":3})", "close 1000 "}));
    for (auto* page : {pageA.get(), pageB.get(), leaving.get()}) EXPECT_TRUE(page->waitFor("binary first"));

    // A page that left is no longer counted, nor told.
    b_.leave(*leaving);
    auto second = join(b_, "role=notify&ch=Chan-A_12345", "192.0.2.9");
    b_.onBinary(*second, bytes("second"));
    EXPECT_EQ(second->log.front(), R"({"Online":2})");
    EXPECT_TRUE(pageA->waitFor("binary second"));
    EXPECT_TRUE(pageB->waitFor("binary second"));
    // Each page heard each request once; the other channel's page none.
    const auto heard = pageA->snapshot();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "binary first"), 1);
    EXPECT_EQ(leaving->snapshot(), (std::vector<std::string>{"binary first"}));
    EXPECT_EQ(elsewhere->snapshot(), (std::vector<std::string>{}));

    // An instance that stops renewing its pages (it died) stops counting
    // within 15 s; a later page on B still reads what A stored.
    clock_.now += 16s;
    a_.sweep();
    auto third = join(a_, "role=notify&ch=Chan-A_12345", "192.0.2.9");
    a_.onBinary(*third, bytes("third"));
    EXPECT_EQ(third->log.front(), R"({"Online":1})");
    auto late = listen(b_, "role=helper&ch=Chan-A_12345");
    EXPECT_EQ(late->snapshot(), (std::vector<std::string>{"binary first", "binary second", "binary third"}));
}

TEST_F(TwoInstances, HelperPagesAreCountedAndToldAgainOnceRedisIsBack) {
    ASSERT_TRUE(listening(2));
    auto pageA = listen(a_, "role=helper&ch=Chan-A_12345");
    auto pageB = listen(b_, "role=helper&ch=Chan-A_12345");
    redis_.stop();
    auto refused = join(a_, "role=notify&ch=Chan-A_12345");
    a_.onBinary(*refused, bytes("lost"));
    EXPECT_EQ(closeOf(*refused), "close 1011 shared state unavailable");

    // Redis comes back empty: the listeners reconnect by themselves, and
    // within a few sweeps (B first finds its old connection dead) each
    // instance counts its pages again.
    redis_.start();
    for (int second = 0; second < 3; ++second) {
        clock_.now += 1s;
        a_.sweep();
        b_.sweep();
    }
    ASSERT_TRUE(listening(2));
    auto notify = join(a_, "role=notify&ch=Chan-A_12345");
    a_.onBinary(*notify, bytes("back"));
    EXPECT_EQ(notify->log.front(), R"({"Online":2})");
    EXPECT_TRUE(pageB->waitFor("binary back"));
    EXPECT_TRUE(pageA->waitFor("binary back"));
}

// Caps counted over both instances: three helper pages a channel, and a
// store of three small requests.
class TwoInstancesSmallCaps : public TwoInstances {
protected:
    static constexpr std::size_t kPages = 3;
    static HubLimits smallCaps() {
        HubLimits limits;
        limits.maxHelpersPerChannel = kPages;
        limits.help.maxBytes = 3 * (HelpStore::kEntryOverhead + 2);
        return limits;
    }
    TwoInstancesSmallCaps() : TwoInstances(smallCaps()) {}
};

TEST_F(TwoInstancesSmallCaps, HelperPagesPerChannelAreCappedOverBothAndFreedByPagesThatGo) {
    std::vector<std::shared_ptr<FakePeer>> onA;
    for (std::size_t i = 0; i < kPages; ++i) {
        onA.push_back(join(a_, "role=helper&ch=Chan-A_12345"));
        EXPECT_EQ(closeOf(*onA.back()), "open") << i;
    }
    EXPECT_EQ(closeOf(*join(b_, "role=helper&ch=Chan-A_12345")), "close 4429 too many helper pages");
    EXPECT_EQ(closeOf(*join(a_, "role=helper&ch=Chan-A_12345")), "close 4429 too many helper pages");
    EXPECT_EQ(closeOf(*join(b_, "role=helper&ch=Chan-B_12345")), "open");

    // A page that leaves frees its place for either instance.
    a_.leave(*onA.back());
    onA.pop_back();
    auto onB = join(b_, "role=helper&ch=Chan-A_12345");
    EXPECT_EQ(closeOf(*onB), "open");
    EXPECT_EQ(closeOf(*join(a_, "role=helper&ch=Chan-A_12345")), "close 4429 too many helper pages");

    // A stops renewing its pages (it died): within 15 s they hold no place,
    // while B's, renewed by its sweeps, still do.
    for (int second = 0; second < 16; ++second) {
        clock_.now += 1s;
        b_.sweep();
    }
    for (std::size_t i = 1; i < kPages; ++i) {
        EXPECT_EQ(closeOf(*join(b_, "role=helper&ch=Chan-A_12345")), "open") << i;
    }
    EXPECT_EQ(closeOf(*join(b_, "role=helper&ch=Chan-A_12345")), "close 4429 too many helper pages");
}

TEST_F(TwoInstancesSmallCaps, AFullStoreIsFullForBothInstances) {
    const auto notify = [&](Hub& hub, const char* channel, const char* source, const char* request) {
        auto peer = join(hub, std::string("role=notify&ch=") + channel, source);
        hub.onBinary(*peer, bytes(request));
        EXPECT_EQ(closeOf(*peer), "close 1000 ") << request;
    };
    notify(a_, "Chan-A_12345", "192.0.2.1", "a1");
    notify(b_, "Chan-B_12345", "192.0.2.2", "b1");
    notify(a_, "Chan-C_12345", "192.0.2.3", "c1");
    // Full: a fourth source holds as much as any, so its request is not kept...
    notify(b_, "Chan-A_12345", "192.0.2.4", "d1");
    // ...while a source's second, making it the one holding most, takes its first's place.
    notify(b_, "Chan-B_12345", "192.0.2.2", "b2");
    const auto stored = [&](Hub& hub, const char* channel) {
        return join(hub, std::string("role=helper&ch=") + channel)->log;
    };
    EXPECT_EQ(stored(b_, "Chan-A_12345"), (std::vector<std::string>{"binary a1"}));
    EXPECT_EQ(stored(a_, "Chan-B_12345"), (std::vector<std::string>{"binary b2"}));
    EXPECT_EQ(stored(a_, "Chan-C_12345"), (std::vector<std::string>{"binary c1"}));
}

// One instance's store, joined to the cluster at address and announced.
std::unique_ptr<RedisState> clusterStore(RedisServer& redis, TestClock& clock, const std::string& prefix,
                                         const std::string& id, const std::string& address) {
    auto store = redisStore(redis.port(), clock, {}, prefix, kCounted, id);
    store->joinCluster(address);
    store->heartbeat(clock.now);
    return store;
}

// The room -> instance map: one live holder per room; a holder is replaced
// only when its key has lapsed.
TEST(RoomsAcrossInstances, ARoomHasOneLiveHolderAndPassesOnOnlyFromOneThatIsGone) {
    RedisServer redis;
    TestClock clock;
    const std::string prefix = uniquePrefix();
    auto a = clusterStore(redis, clock, prefix, "inst-a", "127.0.0.1:1001");
    auto b = clusterStore(redis, clock, prefix, "inst-b", "127.0.0.1:1002");

    EXPECT_TRUE(a->holdRoom("room-1")->here);
    const auto seen = b->holdRoom("room-1");
    ASSERT_TRUE(seen.ok());
    EXPECT_FALSE(seen->here);
    EXPECT_EQ(seen->instance, "inst-a");
    EXPECT_EQ(seen->address, "127.0.0.1:1001");
    EXPECT_TRUE(a->holdRoom("room-1")->here);

    // A's key lapses while A still holds the room: B takes it over, and A
    // letting go of it later leaves it (and so its code) to B.
    redis.command({"DEL", prefix + "instance:inst-a"});
    EXPECT_TRUE(b->holdRoom("room-1")->here);
    a->heartbeat(clock.now);
    EXPECT_FALSE(a->holdRoom("room-1")->here);
    EXPECT_FALSE(a->releaseRoom("room-1"));
    EXPECT_EQ(redis.command({"GET", prefix + "room:room-1"}), "inst-b");

    // A's key lapsing makes its rooms stale for everyone.
    EXPECT_TRUE(a->holdRoom("room-2")->here);
    EXPECT_FALSE(b->holdRoom("room-2")->here);
    redis.command({"DEL", prefix + "instance:inst-a"});
    EXPECT_TRUE(b->holdRoom("room-2")->here);
    EXPECT_TRUE(b->releaseRoom("room-2"));
    EXPECT_EQ(redis.command({"EXISTS", prefix + "room:room-2"}), "0");

    // One secret for both, kept through a Redis restart by those holding it.
    ASSERT_TRUE(a->clusterSecret().has_value());
    EXPECT_EQ(a->clusterSecret()->size(), 64u);
    EXPECT_EQ(a->clusterSecret(), b->clusterSecret());
    redis.stop();
    redis.start();
    b->heartbeat(clock.now);  // finds its connection gone
    clock.now += 2s;          // past the reconnect pause
    b->heartbeat(clock.now);
    EXPECT_EQ(redis.command({"GET", prefix + "cluster-secret"}), *a->clusterSecret());
    // B's room keys are back at once too.
    EXPECT_EQ(redis.command({"GET", prefix + "room:room-1"}), "inst-b");
}

// Held rooms and codes are renewed a batch of keys per call. Keys another
// instance took over in the meantime are given up, whichever batch they are
// in; the rest are renewed, or put back when they had lapsed.
TEST(RoomsAcrossInstances, RenewalsInBatchesGiveUpExactlyWhatWasTakenOver) {
    RedisServer redis;
    TestClock clock;
    const std::string prefix = uniquePrefix();
    auto a = clusterStore(redis, clock, prefix, "inst-a", "127.0.0.1:1001");
    auto b = clusterStore(redis, clock, prefix, "inst-b", "127.0.0.1:1002");
    a->expireHelpRequests(clock.now);
    // Both stay alive however long the test takes on a loaded machine.
    redis.command({"PERSIST", prefix + "instance:inst-a"});
    redis.command({"PERSIST", prefix + "instance:inst-b"});

    constexpr int kRooms = 600;  // more than two batches
    const auto room = [](int i) { return "room-" + std::to_string(i); };
    const auto code = [](int i) { return "C" + std::to_string(i); };
    for (int i = 0; i < kRooms; ++i) {
        ASSERT_TRUE(a->holdRoom(room(i))->here);
        ASSERT_TRUE(*a->claimCode(code(i), room(i)));
    }
    // B takes over every seventh room (while A's key had lapsed) and, after
    // their keys lapsed, every eleventh code for rooms of its own.
    const auto takenRoom = [](int i) { return i % 7 == 3; };
    const auto takenCode = [](int i) { return i % 11 == 5; };
    redis.command({"DEL", prefix + "instance:inst-a"});
    for (int i = 0; i < kRooms; ++i) {
        if (takenRoom(i)) {
            ASSERT_TRUE(b->holdRoom(room(i))->here);
        }
        if (takenCode(i)) {
            redis.command({"DEL", prefix + "code:" + code(i)});
            ASSERT_TRUE(*b->claimCode(code(i), "b-room-" + std::to_string(i)));
        }
    }
    redis.command({"SET", prefix + "instance:inst-a", "127.0.0.1:1001"});  // A is back, for good
    // Some of A's keys lapsed meanwhile (Redis lost them) or are about to.
    redis.command({"DEL", prefix + "room:" + room(0), prefix + "code:" + code(1)});
    redis.command({"PEXPIRE", prefix + "room:" + room(kRooms - 3), "2000"});
    redis.command({"PEXPIRE", prefix + "code:" + code(kRooms - 3), "2000"});

    const auto calls = [&] {
        long long n = 0;
        redisContext* c = redisConnect("127.0.0.1", redis.port());
        auto* reply = static_cast<redisReply*>(redisCommand(c, "INFO commandstats"));
        const std::string text(reply->str, reply->len);
        for (const char* field : {"cmdstat_eval:calls=", "cmdstat_evalsha:calls="}) {
            if (const auto at = text.find(field); at != std::string::npos) {
                n += std::stoll(text.substr(at + std::strlen(field)));
            }
        }
        freeReplyObject(reply);
        redisFree(c);
        return n;
    };
    const long long before = calls();
    clock.now += 40s;  // both renewals are due
    a->heartbeat(clock.now);
    a->expireHelpRequests(clock.now);
    EXPECT_LE(calls() - before, 6) << "three batches of rooms and three of codes";

    int codesKept = 0;
    for (int i = 0; i < kRooms; ++i) {
        const std::string roomKey = prefix + "room:" + room(i);
        const std::string codeKey = prefix + "code:" + code(i);
        EXPECT_EQ(redis.command({"GET", roomKey}), takenRoom(i) ? "inst-b" : "inst-a") << room(i);
        EXPECT_EQ(redis.command({"GET", codeKey}), takenCode(i) ? "b-room-" + std::to_string(i) : room(i)) << code(i);
        if (!takenRoom(i)) {
            EXPECT_GT(std::stoll(redis.command({"PTTL", roomKey})), 20000) << room(i);
        }
        if (!takenCode(i)) {
            EXPECT_GT(std::stoll(redis.command({"PTTL", codeKey})), 20000) << code(i);
        }
        codesKept += takenCode(i) ? 0 : 1;
    }
    EXPECT_EQ(a->counts().codes, static_cast<std::size_t>(codesKept));
    // What A gave up it no longer renews, even once B is gone and B's keys
    // lapse: A's hub no longer holds those rooms and codes.
    redis.command({"DEL", prefix + "instance:inst-b", prefix + "code:" + code(5)});
    clock.now += 40s;
    a->heartbeat(clock.now);
    a->expireHelpRequests(clock.now);
    EXPECT_EQ(redis.command({"GET", prefix + "room:" + room(3)}), "inst-b");
    EXPECT_EQ(redis.command({"GET", prefix + "code:" + code(5)}), "");
    EXPECT_EQ(redis.command({"GET", prefix + "room:" + room(4)}), "inst-a");
    // A room given up is left alone when A lets it go.
    for (int i = 0; i < kRooms; ++i) {
        if (takenRoom(i)) {
            EXPECT_FALSE(a->releaseRoom(room(i))) << room(i);
        }
    }
}

// Redis serving TLS only, with a password; its certificate (for redis.test
// and 127.0.0.1) is its own CA.
class OverTls : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "tls-s3cret";

    static support::RedisProcessOptions serverOptions(const std::filesystem::path& dir) {
        const auto cert = testing::makeSelfSignedCert("redis.test", dir);
        return {kPassword, support::RedisTlsFiles{cert.certFile.string(), cert.keyFile.string()}};
    }
    static std::filesystem::path tempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zintra-redis-tls-XXXXXX").string();
        return mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
    }

    OverTls() : dir_(tempDir()), redis_(serverOptions(dir_)) {}
    ~OverTls() override { std::filesystem::remove_all(dir_); }

    std::string caFile() const { return (dir_ / "redis.test.crt").string(); }
    RedisEndpoint endpoint(const std::string& host = "127.0.0.1", const std::string& password = kPassword) const {
        return RedisEndpoint{host, redis_.port(), password, 0, true};
    }
    std::unique_ptr<RedisState> store(RedisEndpoint endpoint, std::string ca, const std::string& prefix) {
        RedisStateOptions options;
        options.endpoint = std::move(endpoint);
        options.caFile = std::move(ca);
        options.keyPrefix = prefix;
        options.counted = kCounted;
        return std::make_unique<RedisState>(std::move(options), clock_.steady(), clock_.wall());
    }
    // Whether n instances listen for announced requests (within a few seconds).
    bool listening(const std::string& prefix, long long n) {
        for (int attempt = 0; attempt < 250; ++attempt) {
            if (auto c = RedisConnection::open(endpoint(), caFile(), 1s)) {
                auto ask = [&c](auto... words) {
                    return std::unique_ptr<redisReply, void (*)(void*)>(
                        static_cast<redisReply*>(redisCommand(c->get(), words...)), freeReplyObject);
                };
                const std::string channel = prefix + "announce:0";
                ask("AUTH %s", kPassword);
                const auto reply = ask("PUBSUB NUMSUB %s", channel.c_str());
                if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == 2 && reply->element[1]->integer >= n) {
                    return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::filesystem::path dir_;
    RedisServer redis_;
    TestClock clock_;
};

TEST_F(OverTls, TwoInstancesShareCodesAndRequestsAndRecoverFromARedisRestart) {
    const std::string prefix = uniquePrefix();
    Hub a(HubLimits{}, clock_.steady(), store(endpoint(), caFile(), prefix));
    Hub b(HubLimits{}, clock_.steady(), store(endpoint(), caFile(), prefix));
    auto host = join(a, "role=host&room=Room-A_12345&short=ABCD");
    EXPECT_EQ(codeOf(*host), "ABCD");
    auto viewer = join(b, "role=viewer&code=ABCD");
    EXPECT_EQ(closeOf(*viewer), "close 1011 host on another instance");

    // A request stored and announced on A reaches a page on B.
    ASSERT_TRUE(listening(prefix, 2));
    auto page = std::make_shared<ListeningPeer>();
    b.join(page, query("role=helper&ch=Chan-A_12345"));
    auto notify = join(a, "role=notify&ch=Chan-A_12345");
    a.onBinary(*notify, bytes("first"));
    EXPECT_TRUE(page->waitFor("binary first"));

    // Redis goes away and comes back empty: within a retry both serve
    // again, A's code is put back, and announcements flow once more.
    a.sweep();
    redis_.stop();
    for (auto* hub : {&a, &b}) {
        auto refused = join(*hub, "role=host&room=Room-C_12345");
        EXPECT_EQ(closeOf(*refused), "close 1011 shared state unavailable");
    }
    redis_.start();
    clock_.now += 1s;
    auto later = join(b, "role=host&room=Room-D_12345");
    EXPECT_NE(codeOf(*later), "");
    clock_.now += HubLimits{}.roomLinger / 3;
    a.sweep();
    auto again = join(b, "role=viewer&code=ABCD");
    EXPECT_EQ(closeOf(*again), "close 1011 host on another instance");
    ASSERT_TRUE(listening(prefix, 2));
    auto second = join(a, "role=notify&ch=Chan-A_12345");
    a.onBinary(*second, bytes("second"));
    EXPECT_TRUE(page->waitFor("binary second"));
}

TEST_F(OverTls, RepliesAndCommandsLargerThanTheTunnelBuffersArriveWhole) {
    auto shared = store(endpoint(), caFile(), uniquePrefix());
    std::vector<std::string> sent;
    for (char fill = 'a'; fill < 'd'; ++fill) {
        std::string request(320u << 10, fill);  // more than the tunnel holds either way
        for (std::size_t i = 0; i < request.size(); i += 4099) request[i] = static_cast<char>(i);  // not all alike
        ASSERT_TRUE(*shared->keepHelpRequest("chan-big", bytes(request), clock_.now, "10.0.0.1"));
        sent.push_back(std::move(request));
    }
    EXPECT_EQ(texts(shared->helpRequests("chan-big", clock_.now)), sent);  // nearly 1 MiB in one reply
}

TEST_F(OverTls, AServerNotProvenOrAPasswordRefusedLeavesNoStateAndSaysWhy) {
    const std::filesystem::path otherDir = dir_ / "other";
    const auto other = testing::makeSelfSignedCert("redis.test", otherDir);
    struct Case {
        const char* what;
        RedisEndpoint endpoint;
        std::string caFile;
        const char* error;
    };
    for (const auto& c : std::vector<Case>{
             {"another CA", endpoint(), other.certFile.string(), "certificate not accepted"},
             {"the system's CAs", endpoint(), "", "certificate not accepted"},
             {"another host name", endpoint("localhost"), caFile(), "certificate not accepted"},
             {"no CA file", endpoint(), (dir_ / "missing.crt").string(), "cannot load CA certificates"},
             {"a wrong password", endpoint("127.0.0.1", "wrong"), caFile(), "redis refused AUTH"},
         }) {
        auto shared = store(c.endpoint, c.caFile, uniquePrefix());
        const auto claimed = shared->claimCode("ABCD", "room-one");
        ASSERT_FALSE(claimed.ok()) << c.what;
        EXPECT_NE(claimed.message().find(c.error), std::string::npos) << c.what << ": " << claimed.message();
    }
    // With everything right, the same server serves.
    EXPECT_TRUE(*store(endpoint(), caFile(), uniquePrefix())->claimCode("ABCD", "room-one"));
}

// Redis sends a message published right after a SUBSCRIBE in the same
// packet as the answer to it: the listener must pass it on at once rather
// than leave it in its reader until the next one comes.
TEST(RedisListener, AMessageThatCameWithTheSubscribeAnswerIsPassedOn) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    std::jthread redis([listener] {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) return;
        std::string asked;
        char buffer[512];
        while (asked.find("news\r\n") == std::string::npos) {
            const auto n = read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            asked.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string answers =
            "*3\r\n$9\r\nsubscribe\r\n$4\r\nnews\r\n:1\r\n"
            "*3\r\n$7\r\nmessage\r\n$4\r\nnews\r\n$5\r\nhello\r\n";
        (void)!write(client, answers.data(), answers.size());
        while (read(client, buffer, sizeof buffer) > 0) {
        }
        close(client);
    });

    std::mutex mu;
    std::condition_variable arrived;
    std::vector<std::string> messages;
    {
        RedisSubscriber subscriber(
            RedisEndpoint{"127.0.0.1", ntohs(address.sin_port), "", 0, false}, "", "news", 1s,
            [&](std::string message) {
                std::lock_guard lock(mu);
                messages.push_back(std::move(message));
                arrived.notify_all();
            });
        std::unique_lock lock(mu);
        arrived.wait_for(lock, 5s, [&] { return !messages.empty(); });
        EXPECT_EQ(messages, std::vector<std::string>{"hello"});
    }
    close(listener);
}

// A dialer that records the bridges a hub opens and dials nothing.
class RecordingDialer : public BridgeDialer {
public:
    struct Opened : Bridge {
        void sendBinary(SharedBytes) override {}
        void close() override {}
        BridgeTarget target;
    };
    std::shared_ptr<Bridge> open(const std::shared_ptr<Peer>&, const JoinRequest&, const std::string&,
                                 const BridgeTarget& target, bool) override {
        auto bridge = std::make_shared<Opened>();
        bridge->target = target;
        opened.push_back(bridge);
        return bridge;
    }
    std::vector<std::shared_ptr<Opened>> opened;
};

// Instance A (a store alone, alive) holds rooms; B is a hub of its own.
class HubBesideALiveInstance : public ::testing::Test {
protected:
    void SetUp() override {
        a_ = clusterStore(redis_, clock_, prefix_, "inst-a", "127.0.0.1:1001");
        b_.joinCluster(&dialer_, "127.0.0.1:1002");
    }
    std::string holderOf(const std::string& room) { return redis_.command({"GET", prefix_ + "room:" + room}); }

    RedisServer redis_;
    TestClock clock_;
    const std::string prefix_ = uniquePrefix();
    std::unique_ptr<RedisState> a_;
    Hub b_{HubLimits{}, clock_.steady(), redisStore(redis_.port(), clock_, {}, prefix_, kCounted, "inst-b")};
    RecordingDialer dialer_;
};

// A dial that fails proves nothing about an instance whose liveness key is
// fresh: its room stays there and the client is told to come back, rather
// than a second copy of the room opening here.
TEST_F(HubBesideALiveInstance, ABridgeThatFailsLeavesTheRoomWithItsLiveHolder) {
    const std::string room = "Room-A_12345";
    ASSERT_TRUE(a_->holdRoom(room)->here);
    auto viewer = join(b_, "role=viewer&room=" + room);
    ASSERT_EQ(dialer_.opened.size(), 1u);
    EXPECT_EQ(dialer_.opened[0]->target.instance, "inst-a");

    b_.bridgeFailed(viewer, dialer_.opened[0].get(), query("role=viewer&room=" + room), "inst-a", false);
    EXPECT_EQ(closeOf(*viewer), "close 1013 room's instance unreachable");
    EXPECT_EQ(holderOf(room), "inst-a");
    EXPECT_EQ(b_.stats().rooms, 0u);

    // Once A's key has lapsed, A is gone and the room comes here.
    redis_.command({"DEL", prefix_ + "instance:inst-a"});
    auto next = join(b_, "role=viewer&room=" + room);
    EXPECT_EQ(closeOf(*next), "open");
    EXPECT_EQ(dialer_.opened.size(), 1u);
    EXPECT_EQ(holderOf(room), "inst-b");
}

// A code look-up is counted where the viewer arrives, before anything
// depends on the code: past the limit a live code is refused as a dead one
// is, without a bridge; a bridged viewer is not counted again at the far end.
TEST_F(HubBesideALiveInstance, ACodeLookupIsCountedWhereItArrivesBeforeTheCodeIsRead) {
    ASSERT_TRUE(*a_->claimCode("ABCD", "Room-A_12345"));
    ASSERT_TRUE(a_->holdRoom("Room-A_12345")->here);
    const std::string guesser = "203.0.113.7";
    for (unsigned i = 0; i < kCounted.codeLookupsPerSource; ++i) {
        EXPECT_EQ(closeOf(*join(b_, "role=viewer&code=QQQQ", guesser)), "close 4404 unknown code") << i;
    }
    for (const char* code : {"ABCD", "QQQQ"}) {
        EXPECT_EQ(closeOf(*join(b_, std::string("role=viewer&code=") + code, guesser)),
                  "close 4429 too many code look-ups")
            << code;
    }
    EXPECT_TRUE(dialer_.opened.empty());

    // Another source is bridged, and counted once: its look-up on B.
    const std::string viewerSource = "198.51.100.1";
    for (unsigned i = 0; i + 1 < kCounted.codeLookupsPerSource; ++i) (void)a_->takeCodeLookup(viewerSource, clock_.now);
    auto viewer = join(b_, "role=viewer&code=ABCD", viewerSource);
    EXPECT_EQ(closeOf(*viewer), "open");
    ASSERT_EQ(dialer_.opened.size(), 1u);
    Hub a(HubLimits{}, clock_.steady(), redisStore(redis_.port(), clock_, {}, prefix_, kCounted, "inst-a"));
    RecordingDialer aDialer;
    a.joinCluster(&aDialer, "127.0.0.1:1001");
    auto arrived = std::make_shared<FakePeer>();
    a.join(arrived, query("role=viewer&code=ABCD"), viewerSource, Hub::Arrival::bridge);
    EXPECT_EQ(closeOf(*arrived), "open");
}

// B's key lapsed (B stalled) while its empty room lingered, and A took the
// room over. When the room lingers out on B its code is A's to keep: B lets
// go of neither the room nor the code in Redis, stops renewing the code and
// no longer counts it; once A lets the room go and the code lapses, B does
// not put it back.
TEST_F(HubBesideALiveInstance, ACodeWhoseRoomWasTakenOverIsLeftToTheTakerOnceTheRoomLingersOut) {
    redis_.command({"PERSIST", prefix_ + "instance:inst-a"});  // alive however slow the machine
    const std::string room = "Room-A_12345";
    const std::string codeKey = [&] {
        auto host = join(b_, "role=host&room=" + room);
        b_.leave(*host);
        return prefix_ + "code:" + codeOf(*host);
    }();
    ASSERT_EQ(redis_.command({"GET", codeKey}), room);
    ASSERT_EQ(holderOf(room), "inst-b");

    redis_.command({"DEL", prefix_ + "instance:inst-b"});
    ASSERT_TRUE(a_->holdRoom(room)->here);
    clock_.now += HubLimits{}.roomLinger;
    b_.sweep();  // B's key is back; the room has lingered out
    EXPECT_EQ(b_.stats().rooms, 0u);
    EXPECT_EQ(b_.stats().codes, 0u);
    EXPECT_EQ(holderOf(room), "inst-a");
    EXPECT_EQ(redis_.command({"GET", codeKey}), room);

    EXPECT_TRUE(a_->releaseRoom(room));
    redis_.command({"DEL", codeKey});  // nobody renewed it: it lapsed
    clock_.now += HubLimits{}.roomLinger;
    b_.sweep();
    EXPECT_EQ(redis_.command({"GET", codeKey}), "");
    EXPECT_EQ(b_.stats().codes, 0u);
}

// The look-up bucket refills on Redis's clock: instances whose clocks are
// 12 s apart, taking turns, get no more than one minute's allowance.
TEST(RedisBuckets, InstancesWhoseClocksDisagreeShareOneAllowance) {
    RedisServer redis;
    TestClock early, late;
    late.now += 12s;
    const std::string prefix = uniquePrefix();
    auto a = redisStore(redis.port(), early, {}, prefix);
    auto b = redisStore(redis.port(), late, {}, prefix);
    unsigned allowed = 0;
    for (int i = 0; i < 60; ++i) {
        auto taken = i % 2 == 0 ? a->takeCodeLookup("203.0.113.7", early.now) : b->takeCodeLookup("203.0.113.7", late.now);
        ASSERT_TRUE(taken.ok()) << taken.message();
        allowed += *taken ? 1 : 0;
    }
    // One more may have refilled while the loop ran.
    EXPECT_LE(allowed, kCounted.codeLookupsPerSource + 1);
    EXPECT_GE(allowed, kCounted.codeLookupsPerSource);
}

TEST(RedisBuckets, ABucketRefillsOnRedisTimeAndNoFurther) {
    RedisServer redis;
    TestClock clock;
    const std::string prefix = uniquePrefix();
    auto store = redisStore(redis.port(), clock, {}, prefix, CountedLimits{3, 0});
    const std::string key = prefix + "lookups:a";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(*store->takeCodeLookup("a", clock.now)) << i;
    EXPECT_FALSE(*store->takeCodeLookup("a", clock.now));
    clock.now += 1h;  // the caller's clock adds nothing
    EXPECT_FALSE(*store->takeCodeLookup("a", clock.now));
    ageBucket(redis, key, 20s);  // one token's worth at 3 a minute
    EXPECT_TRUE(*store->takeCodeLookup("a", clock.now));
    EXPECT_FALSE(*store->takeCodeLookup("a", clock.now));
    ageBucket(redis, key, 10min);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(*store->takeCodeLookup("a", clock.now)) << i;
    EXPECT_FALSE(*store->takeCodeLookup("a", clock.now));
}

// Keeping a help request costs Redis that request's bytes and short lines:
// a full channel's list names its requests rather than holding them, so the
// script that scans it reads little however large they are.
TEST(RedisHelpStore, AFullChannelsListHoldsNamesNotRequests) {
    RedisServer redis;
    TestClock clock;
    const std::string prefix = uniquePrefix();
    HelpStoreLimits help;
    help.maxPerSource = 64;
    auto store = redisStore(redis.port(), clock, help, prefix);
    const std::string request(64u << 10, 'r');
    for (std::size_t i = 0; i <= help.maxPerChannel; ++i) {
        ASSERT_TRUE(*store->keepHelpRequest("chan-a", bytes(request + std::to_string(i)), clock.now, "203.0.113.7"));
    }
    const auto kept = store->helpRequests("chan-a", clock.now);
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(kept->size(), help.maxPerChannel);
    EXPECT_EQ(*kept->front(), request + "1");  // the oldest went
    EXPECT_EQ(*kept->back(), request + std::to_string(help.maxPerChannel));
    const auto listBytes = std::stoll(redis.command({"MEMORY", "USAGE", prefix + "help:chan-a"}));
    EXPECT_LT(listBytes, 16 << 10);
}

// The store of a hub, telling the test when a help request is being kept.
class SignallingState final : public SharedState {
public:
    explicit SignallingState(std::unique_ptr<SharedState> inner) : inner_(std::move(inner)) {}
    std::future<void> keeping() { return keeping_.get_future(); }

    Result<bool> claimCode(const std::string& code, const std::string& room) override {
        return inner_->claimCode(code, room);
    }
    Result<std::optional<std::string>> roomOfCode(const std::string& code) const override {
        return inner_->roomOfCode(code);
    }
    void releaseCode(const std::string& code, const std::string& room) override { inner_->releaseCode(code, room); }
    Result<bool> keepHelpRequest(const std::string& channel, SharedBytes request, TimePoint now,
                                 const std::string& source) override {
        keeping_.set_value();
        return inner_->keepHelpRequest(channel, std::move(request), now, source);
    }
    Result<std::vector<SharedBytes>> helpRequests(const std::string& channel, TimePoint now) override {
        return inner_->helpRequests(channel, now);
    }
    void expireHelpRequests(TimePoint now) override { inner_->expireHelpRequests(now); }
    void clear() override { inner_->clear(); }
    Result<bool> takeCodeLookup(const std::string& source, TimePoint now) override {
        return inner_->takeCodeLookup(source, now);
    }
    Result<bool> takeViewerJoin(const std::string& room, TimePoint now) override {
        return inner_->takeViewerJoin(room, now);
    }
    Result<bool> addHelperPage(const std::string& channel, std::size_t cap) override {
        return inner_->addHelperPage(channel, cap);
    }
    void removeHelperPage(const std::string& channel) override { inner_->removeHelperPage(channel); }
    Result<std::size_t> announceHelpRequest(const std::string& channel, SharedBytes request) override {
        return inner_->announceHelpRequest(channel, std::move(request));
    }
    void onHelpRequestElsewhere(HelpDelivery deliver) override { inner_->onHelpRequestElsewhere(std::move(deliver)); }
    Counts counts() const override { return inner_->counts(); }

private:
    std::unique_ptr<SharedState> inner_;
    std::promise<void> keeping_;
};

// A Redis that hangs (accepts, never answers) holds up what needs it, and
// nothing else: a paired room keeps forwarding while a help request waits
// on Redis.
TEST(HangingRedis, ForwardingInAnotherRoomGoesOnWhileAStoreCallWaits) {
    RedisServer redis;
    TestClock clock;
    RedisStateOptions options;
    options.endpoint = RedisEndpoint{"127.0.0.1", redis.port(), "", 0, false};
    options.keyPrefix = uniquePrefix();
    options.timeout = 10s;  // longer than the test waits: the call is surely still waiting
    auto signalling = std::make_unique<SignallingState>(
        std::make_unique<RedisState>(std::move(options), clock.steady(), clock.wall()));
    auto keeping = signalling->keeping();
    Hub hub(HubLimits{}, clock.steady(), std::move(signalling));

    auto host = join(hub, "role=host&room=Room-A_12345&short=ABCD");
    auto viewer = join(hub, "role=viewer&room=Room-A_12345");
    ASSERT_EQ(closeOf(*viewer), "open");
    auto notify = join(hub, "role=notify&ch=Chan-A_12345");

    redis.freeze();
    std::thread helpRequest([&] { hub.onBinary(*notify, bytes("please help")); });
    ASSERT_EQ(keeping.wait_for(5s), std::future_status::ready);
    auto forwarded = std::async(std::launch::async, [&] { hub.onBinary(*host, bytes("frame")); });
    const bool forwardedWhileWaiting = forwarded.wait_for(5s) == std::future_status::ready;
    redis.thaw();
    helpRequest.join();
    forwarded.wait();
    EXPECT_TRUE(forwardedWhileWaiting);
    EXPECT_EQ(viewer->log.back(), "binary frame");
}

}  // namespace
}  // namespace zintra::relay
