// The hub's operations on a rules thread of their own: a connection's join,
// help request and leave run in that order however long the shared state
// makes them wait, and a relay whose Redis does not answer goes on
// forwarding in its paired rooms while clients come and go.

#include "fake_peer.hpp"
#include "loopback_relay.hpp"
#include "redis_server.hpp"
#include "relay/cluster/redis_state.hpp"
#include "relay/hub.hpp"
#include "relay/join_request.hpp"
#include "relay/rules_worker.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zintra::relay {
namespace {

using namespace std::chrono_literals;

JoinRequest query(const std::string& text) {
    auto parsed = parseJoinQuery(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed ? *parsed : JoinRequest{};
}

SharedBytes bytes(const std::string& s) { return std::make_shared<const std::string>(s); }

// A hub whose operations go through a rules worker, as in the server, and a
// way to hold that worker up as a shared state that does not answer would.
class QueuedHub {
public:
    explicit QueuedHub(HubLimits limits = {}) : hub(limits, [this] { return now; }) {
        hub.runOperationsOn([this](std::function<void()> operation) { worker.post(std::move(operation)); });
    }
    ~QueuedHub() { worker.stop(); }

    // Everything posted from now on waits until release().
    void hold() {
        auto held = held_.get_future().share();
        worker.post([held] { held.wait(); });
    }
    void release() { held_.set_value(); }
    // Returns once everything posted so far has run.
    void drain() {
        std::promise<void> done;
        worker.post([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    }
    void join(const std::shared_ptr<FakePeer>& peer, const std::string& text) {
        worker.post([this, peer, request = query(text)] { hub.join(peer, request); });
    }
    void leave(const std::shared_ptr<FakePeer>& peer) {
        worker.post([this, peer] { hub.leave(*peer); });
    }

    TimePoint now = TimePoint{} + 1000h;
    Hub hub;
    RulesWorker worker;

private:
    std::promise<void> held_;
};

const std::string kRoom = "Room-A_12345";
const std::string kChannel = "Chan-A_12345";

// A connection that leaves while its join still waits its turn is cleaned
// up all the same: the next one of its kind finds the place free at once.
TEST(RulesThreadOrder, ALeaveQueuedBehindItsJoinUndoesIt) {
    struct Case {
        std::string query;
        std::size_t roomsLeft;  // a host's room lingers with its code
        std::string nextSees;   // the first thing the next one of its kind hears
    };
    const std::vector<Case> cases = {
        {"role=host&room=" + kRoom + "&short=ABCD", 1, R"({"T":"code","Code":"ABCD"})"},
        {"role=viewer&room=" + kRoom, 0, R"({"T":"joined","Room":")" + kRoom + R"(","Host":false})"},
        {"role=helper&ch=" + kChannel, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        HubLimits limits;
        limits.maxHelpersPerChannel = 1;  // a page left behind would keep the next one out
        QueuedHub queued(limits);
        auto first = std::make_shared<FakePeer>();
        queued.hold();
        queued.join(first, c.query);
        queued.leave(first);
        queued.release();
        queued.drain();
        EXPECT_EQ(first->probes, 0);
        const auto stats = queued.hub.stats();
        EXPECT_EQ(stats.rooms, c.roomsLeft);
        EXPECT_EQ(stats.helpers, 0u);

        auto next = std::make_shared<FakePeer>();
        queued.join(next, c.query);
        queued.drain();
        EXPECT_EQ(first->probes, 0);  // nobody asks whether the one that left is still there
        if (c.nextSees.empty()) {
            EXPECT_TRUE(next->log.empty()) << next->log.front();
        } else {
            ASSERT_FALSE(next->log.empty());
            EXPECT_EQ(next->log.front(), c.nextSees);
        }
    }
}

// A notify connection's request runs after its join and before its leave,
// even when all three wait their turn: it is kept for the channel's pages.
TEST(RulesThreadOrder, AHelpRequestRunsBetweenItsJoinAndItsLeave) {
    QueuedHub queued;
    auto notify = std::make_shared<FakePeer>();
    queued.hold();
    queued.join(notify, "role=notify&ch=" + kChannel);
    queued.worker.post([&queued, notify] { queued.hub.onBinary(*notify, bytes("please help")); });
    queued.leave(notify);
    queued.release();
    queued.drain();
    EXPECT_EQ(notify->log, (std::vector<std::string>{R"({"Online":0})", "close 1000 "}));

    auto page = std::make_shared<FakePeer>();
    queued.join(page, "role=helper&ch=" + kChannel);
    queued.drain();
    EXPECT_EQ(page->log, std::vector<std::string>{"binary please help"});
}

// A probe's answer arrives on its connection's thread and is handed to the
// rules thread: the answering thread never waits for the rules lock.
TEST(RulesThreadOrder, AProbesAnswerRunsOnTheRulesThread) {
    QueuedHub queued;
    auto silent = std::make_shared<FakePeer>();
    auto again = std::make_shared<FakePeer>();
    queued.join(silent, "role=host&room=" + kRoom);
    queued.join(again, "role=host&room=" + kRoom);
    queued.drain();
    ASSERT_EQ(silent->probes, 1);

    queued.hold();
    silent->answer(false);  // returns at once: the worker is held
    EXPECT_TRUE(again->log.empty());
    queued.release();
    queued.drain();
    ASSERT_FALSE(again->log.empty());
    EXPECT_TRUE(again->log.front().starts_with(R"({"T":"code")")) << again->log.front();
    EXPECT_EQ(silent->log.back(), "abort");
}

// A host told its viewer left is fenced until it answers a ping; its pong
// lifts the fence where it arrives, whatever the rules thread is busy with,
// so what the host sends right after it reaches the next viewer.
TEST(RulesThreadOrder, AHostsPongLiftsItsFenceWithoutWaitingForTheRulesThread) {
    QueuedHub queued;
    auto host = std::make_shared<FakePeer>();
    auto first = std::make_shared<FakePeer>();
    auto next = std::make_shared<FakePeer>();
    queued.join(host, "role=host&room=" + kRoom);
    queued.join(first, "role=viewer&room=" + kRoom);
    queued.leave(first);
    queued.join(next, "role=viewer&room=" + kRoom);
    queued.drain();
    ASSERT_EQ(host->probes, 1);  // the fence's ping

    queued.hold();  // say, a join waiting on Redis
    host->answer(true);
    queued.hub.onBinary(*host, bytes("frame"));
    queued.release();
    queued.drain();
    EXPECT_EQ(next->log.back(), "binary frame");
}

}  // namespace
}  // namespace zintra::relay

namespace zintra::testing {
namespace {

using relay::RedisServer;

std::string codeIn(const std::string& message) {
    const std::string key = R"("Code":")";
    const auto at = message.find(key);
    return at == std::string::npos ? "" : message.substr(at + key.size(), 4);
}

// One relay instance on a Redis of its own, whose store waits longer for an
// answer than any test here waits for anything: while Redis is frozen, every
// call into it is surely still waiting.
class FrozenRedisRelay {
public:
    FrozenRedisRelay() {
        auto config = testConfig();  // two io threads
        relay::RedisEndpoint endpoint;
        endpoint.host = "127.0.0.1";
        endpoint.port = redis.port();
        config.redis = endpoint;
        relay::RedisStateOptions options;
        options.endpoint = endpoint;
        options.timeout = 10s;
        options.keyPrefix = "rules-thread-" + std::to_string(getpid()) + ":";
        auto store = std::make_unique<relay::RedisState>(std::move(options), relay::steadyClock(),
                                                         [] { return std::chrono::system_clock::now(); });
        server = std::make_unique<relay::Server>(std::move(config), relay::steadyClock(), std::move(store));
        auto started = server->start();
        if (!started) throw std::runtime_error(started.message());
    }
    ~FrozenRedisRelay() {
        redis.thaw();  // a call still waiting returns, and the server stops at once
        server->stop();
    }

    std::string wsUrl(const std::string& query) const {
        return "ws://127.0.0.1:" + std::to_string(server->port()) + "/zintra/ws?" + query;
    }
    Result<std::unique_ptr<net::Connection>> dial(const std::string& query) {
        net::DialOptions options;
        options.timeout = 5s;
        return net::Connection::dial(io, wsUrl(query), options);
    }
    // Waits (a bounded while) for the server to hold this many connections.
    bool settlesAt(std::size_t open) {
        for (int i = 0; i < 1000 && server->openConnections() != open; ++i) std::this_thread::sleep_for(5ms);
        return server->openConnections() == open;
    }

    RedisServer redis;
    net::IoThreads io{2};
    std::unique_ptr<relay::Server> server;
};

// Binary messages there and back between a paired host and viewer.
bool roundTrips(net::Connection& host, net::Connection& viewer, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string there = "frame " + std::to_string(i);
        if (!host.writeBinary(there)) return false;
        auto got = readFor(viewer);
        if (!got || got->data != there) return false;
        const std::string back = "input " + std::to_string(i);
        if (!viewer.writeBinary(back)) return false;
        got = readFor(host);
        if (!got || got->data != back) return false;
    }
    return true;
}

// More clients than the relay has io threads join (and some leave) while
// Redis does not answer: their operations wait on the rules thread, and a
// room paired before goes on forwarding. Once Redis answers again every
// queued operation runs, each connection's join before its leave.
TEST(RulesThread, ForwardingGoesOnWhileJoinsAndLeavesWaitOnAFrozenRedis) {
    FrozenRedisRelay relay;
    const std::string room = "Room-P_12345";
    auto host = relay.dial("role=host&room=" + room);
    ASSERT_TRUE(host.ok()) << host.message();
    ASSERT_FALSE(codeIn(readText(**host)).empty());
    auto viewer = relay.dial("role=viewer&room=" + room);
    ASSERT_TRUE(viewer.ok()) << viewer.message();
    ASSERT_EQ(readText(**viewer), R"({"T":"joined","Room":")" + room + R"(","Host":true})");
    ASSERT_EQ(readText(**host), R"({"T":"peer","Mode":"link"})");
    ASSERT_TRUE(roundTrips(**host, **viewer, 1));

    relay.redis.freeze();
    // Hosts of rooms of their own, a viewer by code, a helper page and a
    // notify; three of the hosts leave again at once.
    std::vector<std::string> queries;
    for (int i = 0; i < 4; ++i) queries.push_back("role=host&room=Room-Q_1234" + std::to_string(i));
    queries.push_back("role=viewer&code=WXYZ");
    queries.push_back("role=helper&ch=Chan-Q_12345");
    queries.push_back("role=notify&ch=Chan-Q_12345");
    queries.push_back("role=host&room=Room-Q_12349");
    const std::vector<std::size_t> leaving = {1, 3, 7};
    // As many as the relay has io threads first: each of their joins is
    // waiting on Redis (or for its turn) before forwarding is tried.
    std::vector<std::future<Result<std::unique_ptr<net::Connection>>>> dials;
    for (const auto& q : queries) {
        dials.push_back(std::async(std::launch::async, [&relay, q] { return relay.dial(q); }));
        if (dials.size() <= 2) dials.back().wait();
    }
    auto trips = std::async(std::launch::async, [&] { return roundTrips(**host, **viewer, 50); });
    const bool tripsDone = trips.wait_for(3s) == std::future_status::ready;
    ASSERT_TRUE(tripsDone) << "forwarding waited on Redis";
    EXPECT_TRUE(trips.get());

    std::vector<std::unique_ptr<net::Connection>> clients;
    for (std::size_t i = 0; i < dials.size(); ++i) {
        auto dialed = dials[i].get();
        ASSERT_TRUE(dialed.ok()) << queries[i] << ": " << dialed.message();
        clients.push_back(std::move(dialed).value());
    }
    ASSERT_TRUE(clients[6]->writeBinary("please help"));
    for (auto i : leaving) clients[i]->closeNow();
    relay.redis.thaw();

    // Then the queued operations run, in order: the hosts that stayed get
    // their codes, the helper page the request and the notify its answer.
    for (std::size_t i : {0u, 2u}) EXPECT_FALSE(codeIn(readText(*clients[i])).empty()) << queries[i];
    EXPECT_EQ(readText(*clients[4]), "error: closed 4404 unknown code");
    EXPECT_EQ(readText(*clients[5]), "binary: please help");
    EXPECT_EQ(readText(*clients[6]), R"({"Online":1})");
    EXPECT_TRUE(readText(*clients[6]).starts_with("error: closed 1000"));
    // Those that left are gone for good, their leaves run after their joins:
    // a viewer of a room whose host left finds no host.
    ASSERT_TRUE(relay.settlesAt(2 + 3));  // the paired room, two hosts and the page
    auto late = relay.dial("role=viewer&room=Room-Q_12341");
    ASSERT_TRUE(late.ok()) << late.message();
    EXPECT_EQ(readText(**late), R"({"T":"joined","Room":"Room-Q_12341","Host":false})");
    EXPECT_TRUE(roundTrips(**host, **viewer, 1));
}

}  // namespace
}  // namespace zintra::testing
