// The store instances share: one contract for both stores, and hubs of two
// instances meeting in one Redis, including Redis going away and coming back.

#include "fake_peer.hpp"
#include "redis_server.hpp"
#include "relay/close_codes.hpp"
#include "relay/hub.hpp"
#include "relay/join_request.hpp"
#include "relay/redis_state.hpp"
#include "relay/shared_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace zintra::relay {
namespace {

using namespace std::chrono_literals;

// A clock the test moves; the wall clock moves with it.
struct TestClock {
    TimePoint now = TimePoint{} + 1000h;
    Clock steady() {
        return [this] { return now; };
    }
    WallClock wall() {
        return [this] {
            return std::chrono::system_clock::time_point{} +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(now.time_since_epoch());
        };
    }
};

std::string uniquePrefix() {
    static std::atomic<int> next{0};
    return "test" + std::to_string(getpid()) + "-" + std::to_string(next++) + ":";
}

std::unique_ptr<RedisState> redisStore(std::uint16_t port, TestClock& clock, HelpStoreLimits help = {},
                                       std::string prefix = uniquePrefix()) {
    RedisStateOptions options;
    options.endpoint = RedisEndpoint{"127.0.0.1", port, "", 0, false};
    options.help = help;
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
    std::unique_ptr<SharedState> make(HelpStoreLimits help = {}) {
        if (GetParam() == StoreKind::memory) return std::make_unique<MemoryState>(help);
        return redisStore(redis_->port(), clock_, help);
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

// Two instances' hubs, each with its own connection to one Redis.
class TwoInstances : public ::testing::Test {
protected:
    TwoInstances()
        : prefix_(uniquePrefix()),
          a_(HubLimits{}, clock_.steady(), redisStore(redis_.port(), clock_, {}, prefix_)),
          b_(HubLimits{}, clock_.steady(), redisStore(redis_.port(), clock_, {}, prefix_)) {}
    std::shared_ptr<FakePeer> join(Hub& hub, const std::string& text) {
        auto peer = std::make_shared<FakePeer>();
        hub.join(peer, query(text));
        return peer;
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

TEST_F(TwoInstances, WithoutRedisNewLookupsAreRefusedAtOncePairedRoomsKeepForwardingAndServiceResumes) {
    auto host = join(a_, "role=host&room=Room-A_12345&short=ABCD");
    auto viewer = join(a_, "role=viewer&code=ABCD");
    a_.sweep();
    redis_.stop();

    for (auto* hub : {&a_, &b_}) {
        EXPECT_EQ(closeOf(*join(*hub, "role=host&room=Room-C_12345")), "close 1011 shared state unavailable");
        EXPECT_EQ(closeOf(*join(*hub, "role=viewer&code=ABCD")), "close 1011 shared state unavailable");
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

// The room -> instance map: one live holder per room; a holder is replaced
// only when its key has lapsed or another instance could not reach it.
TEST(RoomsAcrossInstances, ARoomHasOneLiveHolderAndPassesOnOnlyFromOneThatIsGone) {
    RedisServer redis;
    TestClock clock;
    const std::string prefix = uniquePrefix();
    auto a = redisStore(redis.port(), clock, {}, prefix);
    auto b = redisStore(redis.port(), clock, {}, prefix);
    a->joinCluster("inst-a", "127.0.0.1:1001");
    b->joinCluster("inst-b", "127.0.0.1:1002");
    a->heartbeat(clock.now);
    b->heartbeat(clock.now);

    EXPECT_TRUE(a->holdRoom("room-1")->here);
    const auto seen = b->holdRoom("room-1");
    ASSERT_TRUE(seen.ok());
    EXPECT_FALSE(seen->here);
    EXPECT_EQ(seen->instance, "inst-a");
    EXPECT_EQ(seen->address, "127.0.0.1:1001");
    EXPECT_TRUE(a->holdRoom("room-1")->here);

    // B could not reach A: B takes the room, and A letting go of it later
    // leaves it (and so its code) to B.
    EXPECT_TRUE(b->holdRoom("room-1", "inst-a")->here);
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

}  // namespace
}  // namespace zintra::relay
