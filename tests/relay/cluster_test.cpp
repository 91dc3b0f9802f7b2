// Three zintra-relay processes sharing one redis-server, all on loopback,
// driven by real WebSocket clients: a room's host and viewer meet across
// instances as they would on one, a dead instance costs only its own
// connections, and bridges between instances cannot be opened by outsiders,
// nor kept out by them.

#include "child_process.hpp"
#include "free_port.hpp"
#include "loopback_relay.hpp"
#include "raw_client.hpp"
#include "redis_server.hpp"
#include "test_cert.hpp"
#include "relay/cluster/bridge_protocol.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zintra::testing {
namespace {

using relay::RedisServer;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

const std::string kRoom = "Room-C_12345";

std::string joinedText(const std::string& room, bool host) {
    return R"({"T":"joined","Room":")" + room + R"(","Host":)" + (host ? "true" : "false") + "}";
}
const std::string kGone = R"({"T":"gone"})";
const std::string kHostHere = R"({"T":"host"})";
const std::string kPeerLink = R"({"T":"peer","Mode":"link"})";
const std::string kPeerCode = R"({"T":"peer","Mode":"code"})";

std::string allBytes(std::size_t size, unsigned salt) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 256 + salt) & 0xff);
    return s;
}

bool portAnswers(std::uint16_t port) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// One zintra-relay process; its port stays the same across restarts.
class RelayProcess {
public:
    explicit RelayProcess(std::string name) : name_(std::move(name)), port_(freeLoopbackPort()) {}

    // extra: flags after the usual ones, which they override.
    void start(std::uint16_t redisPort, const std::vector<std::string>& extra = {}) {
        const std::string log = ::testing::TempDir() + "cluster-" + name_ + ".log";
        std::vector<std::string> args{ZINTRA_RELAY_BINARY, "--listen", "127.0.0.1:" + std::to_string(port_), "--redis",
                                      "redis://127.0.0.1:" + std::to_string(redisPort), "--threads", "2",
                                      "--connections-per-minute", "0", "--code-lookups-per-minute", "0",
                                      "--code-joins-per-room", "0", "--host-probe-ms", "300", "--viewer-probe-ms", "300",
                                      "--room-linger", "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        process_ = ChildProcess(args, {.logPath = log});
        for (int i = 0; i < 250 && !portAnswers(port_); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(portAnswers(port_)) << name_ << " did not start; see " << log;
    }
    void kill() { process_.kill(); }
    std::uint16_t port() const { return port_; }

private:
    std::string name_;
    std::uint16_t port_;
    ChildProcess process_;
};

// A raw HTTP exchange: "<status> <body>" of the answer to an upgrade request for target.
std::string upgradeAnswer(std::uint16_t port, const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(5s);
    beast::error_code ec;
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return "connect: " + ec.message();
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    for (const auto& [name, value] : headers) request.set(name, value);
    http::write(stream, request, ec);
    if (ec) return "write: " + ec.message();
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(false);
    http::read_header(stream, buffer, parser, ec);
    if (ec) return "read: " + ec.message();
    if (parser.get().result() != http::status::switching_protocols) http::read(stream, buffer, parser, ec);
    return std::to_string(parser.get().result_int()) + " " + parser.get().body();
}

// Plain TCP connections from source that say nothing, held until destroyed.
class SilentConnections {
public:
    SilentConnections(const std::string& source, std::uint16_t port, std::size_t count) {
        namespace ip = boost::asio::ip;
        for (std::size_t i = 0; i < count; ++i) {
            tcp::socket socket(io_);
            boost::system::error_code ec;
            socket.open(tcp::v4(), ec);
            if (!ec) socket.bind({ip::make_address(source), 0}, ec);
            if (!ec) socket.connect({ip::make_address("127.0.0.1"), port}, ec);
            if (!ec) sockets_.push_back(std::move(socket));
        }
    }
    std::size_t size() const { return sockets_.size(); }

private:
    boost::asio::io_context io_;
    std::vector<tcp::socket> sockets_;
};

class Cluster : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < instances_.size(); ++i) {
            auto flags = everyInstanceFlags_;
            if (i == 0) flags.insert(flags.end(), firstInstanceFlags_.begin(), firstInstanceFlags_.end());
            if (clusterListeners_) flags.insert(flags.end(), {"--cluster-listen", "127.0.0.1:" + std::to_string(clusterPorts_[i])});
            instances_[i].start(redis_.port(), flags);
            if (HasFatalFailure()) return;
        }
    }

    std::string url(int instance, const std::string& query) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(instances_[instance].port()) + "/zintra/ws?" + query;
    }
    std::unique_ptr<net::Connection> connect(int instance, const std::string& query) {
        net::DialOptions options;
        options.timeout = 5s;
        options.extraRootsPem = extraRootsPem_;
        auto c = net::Connection::dial(io_, url(instance, query), options);
        EXPECT_TRUE(c.ok()) << query << ": " << c.message();
        return c ? std::move(c).value() : nullptr;
    }
    // A host bound on instance, having been told its code.
    std::unique_ptr<net::Connection> host(int instance, const std::string& wanted, std::string* code = nullptr) {
        auto c = connect(instance, "role=host&room=" + kRoom + "&short=" + wanted);
        if (!c) return c;
        const std::string told = readText(*c);
        EXPECT_TRUE(told.starts_with(R"({"T":"code","Code":")")) << told;
        if (code != nullptr) *code = told.substr(told.size() - 6, 4);
        return c;
    }
    // The room's host back on instance with code ABCD, met by the viewer that
    // waited (told peerText and kHostHere), both ways 1 MiB.
    std::unique_ptr<net::Connection> hostReturns(int instance, net::Connection& viewer, const std::string& peerText) {
        std::string code;
        auto back = host(instance, "ABCD", &code);
        if (!back) return back;
        EXPECT_EQ(code, "ABCD");
        EXPECT_EQ(readText(*back), peerText);
        EXPECT_EQ(readText(viewer), kHostHere);
        exchange(*back, viewer, 1u << 20);
        return back;
    }
    static void exchange(net::Connection& host, net::Connection& viewer, std::size_t size) {
        const std::string down = allBytes(size, 1), up = allBytes(size, 2);
        ASSERT_TRUE(host.writeBinary(down));
        auto got = readFor(viewer);
        ASSERT_TRUE(got.ok()) << got.message();
        EXPECT_EQ(got->kind, net::MessageKind::binary);
        EXPECT_TRUE(got->data == down) << "host to viewer, " << size << " bytes";
        ASSERT_TRUE(viewer.writeBinary(up));
        got = readFor(host);
        ASSERT_TRUE(got.ok()) << got.message();
        EXPECT_TRUE(got->data == up) << "viewer to host, " << size << " bytes";
    }

    std::vector<std::string> firstInstanceFlags_;
    std::vector<std::string> everyInstanceFlags_;
    // Each instance takes bridges on a listener of their own, at clusterPorts_.
    bool clusterListeners_ = false;
    std::array<std::uint16_t, 3> clusterPorts_{freeLoopbackPort(), freeLoopbackPort(), freeLoopbackPort()};
    std::string scheme_ = "ws";
    std::string extraRootsPem_;
    RedisServer redis_;
    std::array<RelayProcess, 3> instances_{RelayProcess("a"), RelayProcess("b"), RelayProcess("c")};
    net::IoThreads io_{2};
};

TEST_F(Cluster, HostAndViewerOnDifferentInstancesMeetAsOnOne) {
    std::string code;
    auto h = host(0, "ABCD", &code);
    ASSERT_TRUE(h);
    EXPECT_EQ(code, "ABCD");

    // By code on another instance: the same greeting, both ways byte for byte.
    auto viewer = connect(1, "role=viewer&code=abcd");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, true));
    EXPECT_EQ(readText(*h), kPeerCode);
    for (std::size_t size : {std::size_t{0}, std::size_t{98}, std::size_t{65536}, std::size_t{1} << 20}) {
        exchange(*h, *viewer, size);
    }
    viewer->closeNow();
    EXPECT_EQ(readText(*h), kGone);

    // By link on a third: the host leaving is told across too.
    auto byLink = connect(2, "role=viewer&room=" + kRoom);
    ASSERT_TRUE(byLink);
    EXPECT_EQ(readText(*byLink), joinedText(kRoom, true));
    EXPECT_EQ(readText(*h), kPeerLink);
    exchange(*h, *byLink, 1000);
    h->closeNow();
    EXPECT_EQ(readText(*byLink), kGone);

    // The host back on yet another instance keeps its code and finds its viewer.
    EXPECT_TRUE(hostReturns(1, *byLink, kPeerLink));
}

TEST_F(Cluster, ViewerWaitingOnOneInstanceIsToldOfAHostOnAnother) {
    auto viewer = connect(1, "role=viewer&room=" + kRoom);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, false));
    auto h = host(2, "WXYZ");
    ASSERT_TRUE(h);
    EXPECT_EQ(readText(*h), kPeerLink);
    EXPECT_EQ(readText(*viewer), kHostHere);
    exchange(*h, *viewer, 4096);
}

TEST_F(Cluster, RefusalsAreTheSameAcrossInstances) {
    auto h = host(0, "ABCD");
    ASSERT_TRUE(h);
    // A second host while the first answers pings (a reading client does):
    // 4009, from whichever instance.
    auto hostReads = std::async(std::launch::async, [&] { return readFor(*h, 10s); });
    auto second = connect(1, "role=host&room=" + kRoom);
    ASSERT_TRUE(second);
    EXPECT_EQ(closeOf(*second), "closed 4009 room in use");
    EXPECT_EQ(closeOf(*connect(2, "role=viewer&code=WXYZ")), "closed 4404 unknown code");

    // One viewer per room: while the viewer answers (its ping is carried
    // across the bridge), a newcomer on a third instance meets 4409.
    auto viewer = connect(1, "role=viewer&code=ABCD");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, true));
    auto told = hostReads.get();
    ASSERT_TRUE(told.ok()) << told.message();
    EXPECT_EQ(told->data, kPeerCode);
    auto viewerReads = std::async(std::launch::async, [&] { return readFor(*viewer, 10s); });
    EXPECT_EQ(closeOf(*connect(2, "role=viewer&room=" + kRoom)), "closed 4409 room has a viewer");
    ASSERT_TRUE(h->writeBinary("still yours"));
    auto got = viewerReads.get();
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->data, "still yours");
}

TEST_F(Cluster, AnInstanceThatDiesCostsOnlyItsOwnConnections) {
    std::string code;
    auto h = host(0, "ABCD", &code);
    ASSERT_TRUE(h);
    auto viewer = connect(1, "role=viewer&code=ABCD");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, true));
    EXPECT_EQ(readText(*h), kPeerCode);

    const auto killedAt = std::chrono::steady_clock::now();
    instances_[0].kill();
    EXPECT_EQ(readText(*viewer), kGone);
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 5s);
    EXPECT_TRUE(closeOf(*h).find("closed") == std::string::npos) << "the host's connection just drops";

    // The host reconnects to another instance with its room and code; the
    // viewer that stayed is told its host is back.
    auto back = hostReturns(2, *viewer, kPeerCode);
    ASSERT_TRUE(back);

    // A viewer that leaves can join again by its code.
    viewer->closeNow();
    EXPECT_EQ(readText(*back), kGone);
    auto again = connect(1, "role=viewer&code=ABCD");
    ASSERT_TRUE(again);
    EXPECT_EQ(readText(*again), joinedText(kRoom, true));
    EXPECT_EQ(readText(*back), kPeerCode);
    exchange(*back, *again, 100);
}

TEST_F(Cluster, ARoomOfAnInstanceThatIsGoneIsTakenOverWithItsCode) {
    // What a dead instance leaves behind: its room entry and the room's code.
    redis_.command({"SET", "zintra:room:" + kRoom, "gone-instance", "PX", "60000"});
    redis_.command({"SET", "zintra:code:QRST", kRoom, "PX", "60000"});

    std::string code;
    auto h = host(1, "QRST", &code);
    ASSERT_TRUE(h);
    EXPECT_EQ(code, "QRST");
    const std::string holder = redis_.command({"GET", "zintra:room:" + kRoom});
    EXPECT_NE(holder, "gone-instance");
    EXPECT_EQ(redis_.command({"EXISTS", "zintra:instance:" + holder}), "1");

    auto viewer = connect(2, "role=viewer&code=QRST");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, true));
    EXPECT_EQ(readText(*h), kPeerCode);
    exchange(*h, *viewer, 1000);
}

TEST_F(Cluster, PairedRoomsKeepForwardingWithoutRedisAndNewOnesComeBackWithIt) {
    auto h = host(0, "ABCD");
    ASSERT_TRUE(h);
    auto viewer = connect(1, "role=viewer&code=ABCD");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, true));
    EXPECT_EQ(readText(*h), kPeerCode);

    redis_.stop();
    exchange(*h, *viewer, 1u << 20);
    EXPECT_EQ(closeOf(*connect(2, "role=host&room=Room-D_12345")), "closed 1011 shared state unavailable");

    redis_.start();
    // Served again within seconds (each instance retries once a second).
    std::string answer;
    for (int i = 0; i < 30 && !answer.starts_with(R"({"T":"code")"); ++i) {
        std::this_thread::sleep_for(500ms);
        auto again = connect(2, "role=host&room=Room-D_12345");
        if (again) answer = readText(*again);
    }
    EXPECT_TRUE(answer.starts_with(R"({"T":"code")")) << answer;
    exchange(*h, *viewer, 100);
}

TEST_F(Cluster, BridgesAreRefusedLikeUnknownPathsWithoutTheClusterSecret) {
    const auto port = instances_[0].port();
    const std::string unknown = upgradeAnswer(port, "/zintra/nothing-here?role=viewer&room=" + kRoom);
    EXPECT_TRUE(unknown.starts_with("404 ")) << unknown;
    const std::string target = "/zintra/bridge?role=viewer&room=" + kRoom;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string secret = redis_.command({"GET", "zintra:cluster-secret"});
    ASSERT_EQ(secret.size(), 64u);
    const std::string forged = relay::signBridgeRequest("not the secret", target, "10.1.2.3", now);
    const std::string stale = relay::signBridgeRequest(secret, target, "10.1.2.3", now - 120000);
    const std::string signedRightly = relay::signBridgeRequest(secret, target, "10.1.2.3", now);
    const std::string otherTarget = "/zintra/bridge?role=host&room=" + kRoom;

    EXPECT_EQ(upgradeAnswer(port, target), unknown);
    EXPECT_EQ(upgradeAnswer(port, target, {{relay::kBridgeAuthHeader, forged}, {relay::kBridgeSourceHeader, "10.1.2.3"}}),
              unknown);
    EXPECT_EQ(upgradeAnswer(port, target, {{relay::kBridgeAuthHeader, stale}, {relay::kBridgeSourceHeader, "10.1.2.3"}}),
              unknown);
    // Signed for another client or another request.
    EXPECT_EQ(upgradeAnswer(port, target,
                            {{relay::kBridgeAuthHeader, signedRightly}, {relay::kBridgeSourceHeader, "10.1.2.4"}}),
              unknown);
    EXPECT_EQ(upgradeAnswer(port, otherTarget,
                            {{relay::kBridgeAuthHeader, signedRightly}, {relay::kBridgeSourceHeader, "10.1.2.3"}}),
              unknown);
    EXPECT_EQ(upgradeAnswer(port, target,
                            {{relay::kBridgeAuthHeader, signedRightly}, {relay::kBridgeSourceHeader, "10.1.2.3"}}),
              "101 ");
    // Taken once only.
    EXPECT_EQ(upgradeAnswer(port, target,
                            {{relay::kBridgeAuthHeader, signedRightly}, {relay::kBridgeSourceHeader, "10.1.2.3"}}),
              unknown);
}

// Instance a allows two open connections per address.
class ClusterWithTightAddressLimits : public Cluster {
protected:
    void SetUp() override {
        firstInstanceFlags_ = {"--max-connections-per-address", "2"};
        Cluster::SetUp();
    }
};

// Another instance's bridges gather many clients behind one address: they
// pass the room instance's per-address limits, which still hold for anyone
// else from that address.
TEST_F(ClusterWithTightAddressLimits, BridgesPassTheRoomInstancesAddressLimitsThatStillHoldForOthers) {
    const std::array<std::string, 2> rooms{"Room-C_11111", "Room-C_22222"};
    std::vector<std::unique_ptr<net::Connection>> hosts, viewers;
    for (const auto& room : rooms) {
        hosts.push_back(connect(0, "role=host&room=" + room));
        ASSERT_TRUE(hosts.back());
        EXPECT_TRUE(readText(*hosts.back()).starts_with(R"({"T":"code")"));
    }
    // Both of a's places for 127.0.0.1 are taken: a third client of that
    // address is closed unanswered...
    net::DialOptions quick;
    quick.timeout = 3s;
    EXPECT_FALSE(net::Connection::dial(io_, url(0, "role=viewer&room=" + rooms[0]), quick).ok());
    // ...and so is one that only claims to be a bridge.
    EXPECT_TRUE(upgradeAnswer(instances_[0].port(), std::string(relay::kBridgePath) + "?role=viewer&room=" + rooms[0],
                              {{std::string(relay::kBridgeAuthHeader), "1.2.3"}})
                    .starts_with("read:"));

    // Viewers on b, bridged to a three times over: two rooms, and one
    // viewer leaving and another taking its place.
    for (int round = 0; round < 3; ++round) {
        const auto& room = rooms[round % 2];
        auto& host = *hosts[round % 2];
        if (round == 2) {
            viewers.front().reset();
            EXPECT_EQ(readText(host), kGone);
        }
        auto viewer = connect(1, "role=viewer&room=" + room);
        ASSERT_TRUE(viewer) << "round " << round;
        EXPECT_EQ(readText(*viewer), joinedText(room, true));
        EXPECT_EQ(readText(host), kPeerLink);
        exchange(host, *viewer, 4096);
        viewers.push_back(std::move(viewer));
    }
}

// Each instance takes bridges on a cluster listener of its own; a allows two
// open connections per address on its public one.
class ClusterWithItsOwnListeners : public Cluster {
protected:
    void SetUp() override {
        clusterListeners_ = true;
        firstInstanceFlags_ = {"--max-connections-per-address", "2"};
        Cluster::SetUp();
    }
    // A request on the public listener, answered once that listener has
    // taken every connection made to it before (it takes them in order).
    void publicListenerCaughtUp(int instance) {
        RawClient probe("127.0.0.200", instances_[instance].port());
        ASSERT_TRUE(probe.ok());
        EXPECT_EQ(probe.get("/zintra/healthz"), "200 ok");
    }
    // Likewise for the cluster listener, where a request that is no bridge gets a close.
    void clusterListenerCaughtUp(int instance) {
        RawClient probe("127.0.0.201", clusterPorts_[instance]);
        ASSERT_TRUE(probe.ok());
        EXPECT_EQ(probe.get("/zintra/healthz"), "closed");
    }
};

// Strangers hold every place a's public listener has for b's address, for
// bridge candidates over their address's limits, and more connections on
// a's cluster listener than it has places: a viewer on b is still bridged
// to its host on a, again and again.
TEST_F(ClusterWithItsOwnListeners, BridgesPassWhateverStrangersHoldOnEitherListener) {
    auto h = host(0, "ABCD");
    ASSERT_TRUE(h);
    std::vector<std::unique_ptr<SilentConnections>> strangers;
    // The second of a's two places for 127.0.0.1, b's address.
    strangers.push_back(std::make_unique<SilentConnections>("127.0.0.1", instances_[0].port(), 1));
    // What filled the pool of bridge candidates before: 32 connections over
    // the limits from each of 8 addresses.
    for (int source = 2; source < 10; ++source) {
        strangers.push_back(std::make_unique<SilentConnections>("127.0.0." + std::to_string(source),
                                                                instances_[0].port(), 34));
    }
    // More silent connections on the cluster listener than it has places.
    for (int source = 10; source < 16; ++source) {
        strangers.push_back(std::make_unique<SilentConnections>("127.0.0." + std::to_string(source), clusterPorts_[0], 50));
        ASSERT_EQ(strangers.back()->size(), 50u);
    }
    publicListenerCaughtUp(0);
    clusterListenerCaughtUp(0);
    net::DialOptions quick;
    quick.timeout = 3s;
    EXPECT_FALSE(net::Connection::dial(io_, url(0, "role=viewer&room=" + kRoom), quick).ok())
        << "b's address is over its limits on a's public listener";

    for (int round = 0; round < 3; ++round) {
        auto viewer = connect(1, round == 1 ? "role=viewer&code=ABCD" : "role=viewer&room=" + kRoom);
        ASSERT_TRUE(viewer) << "round " << round;
        EXPECT_EQ(readText(*viewer), joinedText(kRoom, true)) << "round " << round;
        EXPECT_EQ(readText(*h), round == 1 ? kPeerCode : kPeerLink);
        exchange(*h, *viewer, 4096);
        viewer->closeNow();
        EXPECT_EQ(readText(*h), kGone);
        // Strangers that came meanwhile push out the oldest, not a bridge's handshake.
        strangers.push_back(std::make_unique<SilentConnections>("127.0.0.16", clusterPorts_[0], 100));
        clusterListenerCaughtUp(0);
    }
}

// The cluster listener answers nothing but a proven bridge, and the public
// listener takes no bridge at all.
TEST_F(ClusterWithItsOwnListeners, StrangersOnTheClusterListenerGetOnlyACloseAndBridgesComeNowhereElse) {
    const std::string target = std::string(relay::kBridgePath) + "?role=viewer&room=" + kRoom;
    const std::string secret = redis_.command({"GET", "zintra:cluster-secret"});
    ASSERT_EQ(secret.size(), 64u);
    const auto signedFor = [&](const std::string& source) -> std::vector<std::pair<std::string, std::string>> {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        return {{relay::kBridgeAuthHeader, relay::signBridgeRequest(secret, target, source, now)},
                {relay::kBridgeSourceHeader, source}};
    };
    const auto cluster = clusterPorts_[0];
    const auto open = instances_[0].port();

    // Pages, clients and bridges without the secret: closed unanswered.
    RawClient page("127.0.0.1", cluster);
    EXPECT_EQ(page.get("/zintra/healthz"), "closed");
    RawClient client("127.0.0.1", cluster);
    EXPECT_FALSE(client.upgrade("/zintra/ws?role=host&room=" + kRoom));
    const auto forged = signedFor("10.1.2.3");
    for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {}, {{relay::kBridgeAuthHeader, forged[0].second + "0"}, forged[1]}}) {
        EXPECT_TRUE(upgradeAnswer(cluster, target, headers).starts_with("read: ")) << headers.size();
    }

    // A proven bridge is taken there, and only there.
    EXPECT_EQ(upgradeAnswer(open, target, signedFor("10.1.2.4")), upgradeAnswer(open, "/zintra/unknown"));
    EXPECT_TRUE(upgradeAnswer(open, "/zintra/unknown").starts_with("404 "));
    EXPECT_EQ(upgradeAnswer(cluster, target, signedFor("10.1.2.5")), "101 ");
}

// Instances that speak TLS bridge over TLS, each proving itself with a
// certificate the other trusts (here their shared one), and the room stays
// where its host is.
class ClusterOverTls : public Cluster {
protected:
    void SetUp() override {
        const auto dir = std::filesystem::path(::testing::TempDir()) / ("cluster-tls-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        cert_ = makeSelfSignedCert("localhost", dir);
        everyInstanceFlags_ = {"--tls-cert", cert_.certFile.string(), "--tls-key", cert_.keyFile.string()};
        scheme_ = "wss";
        extraRootsPem_ = cert_.certPem;
        Cluster::SetUp();
    }
    TestCert cert_;
};

TEST_F(ClusterOverTls, HostAndViewerOnDifferentInstancesMeetAndTheRoomStaysWithItsHost) {
    std::string code;
    auto h = host(0, "ABCD", &code);
    ASSERT_TRUE(h);
    auto viewer = connect(1, "role=viewer&code=abcd");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, true));
    EXPECT_EQ(readText(*h), kPeerCode);
    exchange(*h, *viewer, 65536);
    viewer->closeNow();
    EXPECT_EQ(readText(*h), kGone);
    // A viewer by link on the third instance is bridged to the same host.
    auto byLink = connect(2, "role=viewer&room=" + kRoom);
    ASSERT_TRUE(byLink);
    EXPECT_EQ(readText(*byLink), joinedText(kRoom, true));
    EXPECT_EQ(readText(*h), kPeerLink);
    exchange(*h, *byLink, 1000);
}

// The cluster listeners speak TLS too, and the instances bridge to them.
class ClusterOverTlsWithItsOwnListeners : public ClusterOverTls {
protected:
    void SetUp() override {
        clusterListeners_ = true;
        ClusterOverTls::SetUp();
    }
};

TEST_F(ClusterOverTlsWithItsOwnListeners, HostAndViewerOnDifferentInstancesMeet) {
    auto h = host(0, "ABCD");
    ASSERT_TRUE(h);
    auto viewer = connect(1, "role=viewer&code=abcd");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, true));
    EXPECT_EQ(readText(*h), kPeerCode);
    exchange(*h, *viewer, 65536);
    // A plain request to the cluster listener meets TLS, and nothing else.
    RawClient plain("127.0.0.1", clusterPorts_[0]);
    EXPECT_EQ(plain.get("/zintra/healthz"), "closed");
}

}  // namespace
}  // namespace zintra::testing
