// The relay over real loopback connections: rooms, codes, forwarding, host
// replacement, help channels and the abuse limits.

#include "loopback_relay.hpp"
#include "proto/program_stamp.hpp"
#include "relay/ids.hpp"
#include "relay/pages.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace zintra::testing {
namespace {

// Drives the relay through LoopbackRelay over real loopback WebSocket and HTTP connections, and
// checks each behaviour only by what the clients read or how they are closed. Small helpers build
// host queries, pull the four-letter code out of the relay's code message, and open a host and
// then a viewer by code, reading the joined and peer messages first so each test starts from a
// quiet pair. Room tests cover forwarding, linger, and replacement, where whether the current
// occupant is still reading decides the outcome. Other tests cover refused input, help channels,
// per-address and per-room limits, and the HTTP pages with their download stamping and security
// headers. Expiry and rate windows move only when relay.clock is advanced.
const std::string kRoom = "Room-A_12345";
// A second room name in the same accepted form, so two independent rooms can share one relay.
const std::string kOtherRoom = "Room-B_12345";
// The help channel used by the notify and helper tests; Chan-B_12345 appears once as an unrelated
// channel that must see none of this one's traffic.
const std::string kChannel = "Chan-A_12345";

// Without a wanted code the short parameter is left out entirely, e.g. hostQuery(kRoom, "ABCD")
// gives "role=host&room=Room-A_12345&short=ABCD" and hostQuery(kRoom) stops after the room.
std::string hostQuery(const std::string& room, const std::string& wanted = "") {
    return "role=host&room=" + room + (wanted.empty() ? "" : "&short=" + wanted);
}

// "ABCD" out of {"T":"code","Code":"ABCD"}.
std::string codeIn(const std::string& message) {
    // The key is 8 characters, so the code starts 8 past the match and exactly 4 characters are
    // taken; a message without the key gives "", which validShortCode rejects and the tests treat
    // as failure.
    const std::string key = R"("Code":")";
    const auto at = message.find(key);
    if (at == std::string::npos) return "";
    return message.substr(at + key.size(), 4);
}

std::string joinedText(const std::string& room, bool host) {
    // Builds the exact text the relay sends on a join, e.g. joinedText(kRoom, false) is
    // {"T":"joined","Room":"Room-A_12345","Host":false}, so tests can compare whole strings.
    return R"({"T":"joined","Room":")" + room + R"(","Host":)" + (host ? "true" : "false") + "}";
}

// One host and one viewer in the same room, plus the code the host was given; a failed step leaves
// the later members empty.
struct Session {
    std::unique_ptr<net::Connection> host;
    std::unique_ptr<net::Connection> viewer;
    std::string code;
};

// A host on room, then a viewer by code, with the messages both must see.
Session hostAndViewer(LoopbackRelay& relay, const std::string& room) {
    // The order of reads matters: the host's first message is its code, and only after the viewer
    // joins does the host get a peer message whose Mode is "code" because the viewer came by code.
    // Callers must ASSERT both connections before using them, since an early return leaves them
    // null.
    Session s;
    s.host = relay.connect(hostQuery(room));
    if (!s.host) return s;
    s.code = codeIn(readText(*s.host));
    EXPECT_TRUE(relay::validShortCode(s.code)) << s.code;
    s.viewer = relay.connect("role=viewer&code=" + s.code);
    if (!s.viewer) return s;
    EXPECT_EQ(readText(*s.viewer), joinedText(room, true));
    EXPECT_EQ(readText(*s.host), R"({"T":"peer","Mode":"code"})");
    return s;
}

std::string allBytes(std::size_t size) {
    std::string s(size, '\0');
    // The byte at i is (31*i + i/256) mod 256, so the pattern does not repeat every 256 bytes:
    // byte 0 is 0, byte 1 is 31, byte 256 is (7936 + 1) & 0xff = 1. This catches reordered or
    // shifted chunks that a constant fill would hide.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 256) & 0xff);
    return s;
}

TEST(Rooms, HostGetsWantedCodeUnlessTaken) {
    LoopbackRelay relay;
    // The first host in a fresh relay asks for ABCD and is expected to get it verbatim.
    auto first = relay.connect(hostQuery(kRoom, "ABCD"));
    ASSERT_TRUE(first);
    EXPECT_EQ(readText(*first), R"({"T":"code","Code":"ABCD"})");
    // A different room asking for the same code cannot share it, so the relay must hand out some
    // other valid code instead of refusing the host.
    auto second = relay.connect(hostQuery(kOtherRoom, "ABCD"));
    ASSERT_TRUE(second);
    const std::string other = codeIn(readText(*second));
    EXPECT_TRUE(relay::validShortCode(other));
    EXPECT_NE(other, "ABCD");
}

TEST(Rooms, ForwardsBinaryBothWaysWholeAndTellsWhoLeft) {
    LoopbackRelay relay;
    auto s = hostAndViewer(relay, kRoom);
    ASSERT_TRUE(s.host && s.viewer);
    // The sizes cover an empty frame, a single byte, a small frame, 64 KiB, and exactly 1 MiB,
    // which is the largest accepted; one byte more closes the sender with 1009 in the BadInput
    // test.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{98}, std::size_t{65536}, std::size_t{1} << 20}) {
        const std::string data = allBytes(size);
        ASSERT_TRUE(s.host->writeBinary(data));
        auto down = readFor(*s.viewer);
        ASSERT_TRUE(down.ok()) << down.message();
        EXPECT_EQ(down->kind, net::MessageKind::binary);
        EXPECT_EQ(down->data, data) << size;
        ASSERT_TRUE(s.viewer->writeBinary(data));
        auto up = readFor(*s.host);
        ASSERT_TRUE(up.ok()) << up.message();
        EXPECT_EQ(up->data, data) << size;
    }
    // Only the viewer's closing is checked here; the host must hear it as {"T":"gone"} and nothing
    // else.
    s.viewer->closeNow();
    EXPECT_EQ(readText(*s.host), R"({"T":"gone"})");

    // The host leaving is told to a viewer the same way.
    auto viewer = relay.connect("role=viewer&room=" + kRoom);
    ASSERT_TRUE(viewer);
    // The room still has its host, so Host is true, and because this viewer came by room name the
    // host is told Mode "link" rather than "code".
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, true));
    EXPECT_EQ(readText(*s.host), R"({"T":"peer","Mode":"link"})");
    s.host->closeNow();
    EXPECT_EQ(readText(*viewer), R"({"T":"gone"})");
}

TEST(Rooms, ViewerWaitingForHostIsToldWhenItBinds) {
    LoopbackRelay relay;
    // A viewer may join a room before any host exists; it is told Host false and then waits.
    auto viewer = relay.connect("role=viewer&room=" + kRoom);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, false));
    auto host = relay.connect(hostQuery(kRoom));
    ASSERT_TRUE(host);
    // Only that a code arrives is checked; the peer message follows because a viewer was already
    // waiting.
    EXPECT_FALSE(codeIn(readText(*host)).empty());
    EXPECT_EQ(readText(*host), R"({"T":"peer","Mode":"link"})");
    // The waiting viewer learns of the host from this message; after it, binary flows from viewer
    // to host as in a normal session.
    EXPECT_EQ(readText(*viewer), R"({"T":"host"})");
    ASSERT_TRUE(viewer->writeBinary("after"));
    EXPECT_EQ(readText(*host), "binary: after");
}

TEST(Rooms, NewViewerReplacesOld) {
    LoopbackRelay relay;
    auto s = hostAndViewer(relay, kRoom);
    ASSERT_TRUE(s.host && s.viewer);
    // The first viewer is not reading, so it answers no ping and the newcomer wins the room.
    auto second = relay.connect("role=viewer&room=" + kRoom);
    ASSERT_TRUE(second);
    EXPECT_EQ(readText(*second), joinedText(kRoom, true));
    EXPECT_EQ(closeOf(*s.viewer), "closed 4001 replaced by another viewer");
    // The host must see the old viewer's departure before the new viewer's arrival, in this order.
    EXPECT_EQ(readText(*s.host), R"({"T":"gone"})");
    EXPECT_EQ(readText(*s.host), R"({"T":"peer","Mode":"link"})");
    // The old viewer's departure does not touch the new one.
    ASSERT_TRUE(s.host->writeBinary("to the new viewer"));
    EXPECT_EQ(readText(*second), "binary: to the new viewer");
}

TEST(Rooms, ViewerThatAnswersKeepsItsPlace) {
    LoopbackRelay relay;
    auto s = hostAndViewer(relay, kRoom);
    ASSERT_TRUE(s.host && s.viewer);
    // A reading viewer answers the relay's ping: the newcomer is sent away
    // and the session goes on; the host hears nothing of it.
    auto reading = std::async(std::launch::async, [&] { return readFor(*s.viewer); });
    // Both ways of joining, by code and by room name, must be refused while the room has a live
    // viewer.
    for (const std::string& query : {"role=viewer&code=" + s.code, "role=viewer&room=" + kRoom}) {
        auto newcomer = relay.connect(query);
        ASSERT_TRUE(newcomer);
        EXPECT_EQ(closeOf(*newcomer), "closed 4409 room has a viewer") << query;
    }
    ASSERT_TRUE(s.host->writeBinary("still yours"));
    auto got = reading.get();
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->data, "still yours");
}

TEST(Rooms, LiveHostKeepsRoomAgainstBindsThatComeAndGo) {
    LoopbackRelay relay;
    auto live = relay.connect(hostQuery(kRoom));
    ASSERT_TRUE(live);
    const std::string code = codeIn(readText(*live));
    // The 10 s read keeps the live host answering pings throughout; its first message must be the
    // peer notice, so neither rival bind may reach it.
    auto reader = std::async(std::launch::async, [&] { return readFor(*live, 10s); });
    // Bind and leave at once, then bind again while the first question is
    // still open: the live host's one answer decides for both.
    {
        // The scope ends at once, so this bind leaves before the relay can settle it.
        auto quitter = relay.connect(hostQuery(kRoom));
        ASSERT_TRUE(quitter);
    }
    auto again = relay.connect(hostQuery(kRoom));
    ASSERT_TRUE(again);
    EXPECT_EQ(closeOf(*again), "closed 4009 room in use");
    auto viewer = relay.connect("role=viewer&code=" + code);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, true));
    auto told = reader.get();
    ASSERT_TRUE(told.ok()) << told.message();
    // The viewer came by code, so the live host's first and only message is the code peer notice.
    EXPECT_EQ(told->data, R"({"T":"peer","Mode":"code"})");
}

TEST(Rooms, ReplacedViewerLeavingLateLeavesANewerRoomAlone) {
    LoopbackRelay relay;
    auto v1 = relay.connect("role=viewer&room=" + kRoom);
    ASSERT_TRUE(v1);
    EXPECT_EQ(readText(*v1), joinedText(kRoom, false));
    // v1 reads no more, so it answers no ping and is replaced; it does not
    // answer the close either.
    auto v2 = relay.connect("role=viewer&room=" + kRoom);
    ASSERT_TRUE(v2);
    EXPECT_EQ(readText(*v2), joinedText(kRoom, false));
    v2->closeNow();
    // Polls up to 400 times at 5 ms (about 2 s) until only v1 remains open, so v2's departure is
    // settled before the host binds.
    for (int i = 0; i < 400 && relay.server().openConnections() > 1; ++i) std::this_thread::sleep_for(5ms);
    auto host = relay.connect(hostQuery(kRoom));
    ASSERT_TRUE(host);
    const std::string code = codeIn(readText(*host));
    // v1 was already replaced, so its late close must not remove the room or unbind the host that
    // arrived afterwards.
    v1->closeNow();
    // The host is the only open connection once v1 is released; waiting for that keeps the join
    // below from racing v1's cleanup.
    for (int i = 0; i < 400 && relay.server().openConnections() > 1; ++i) std::this_thread::sleep_for(5ms);
    auto v3 = relay.connect("role=viewer&code=" + code);
    ASSERT_TRUE(v3);
    // Host true shows the room and its host outlived v1's late close, and the code still leads to
    // it.
    EXPECT_EQ(readText(*v3), joinedText(kRoom, true));
    EXPECT_EQ(readText(*host), R"({"T":"peer","Mode":"code"})");
}

TEST(Rooms, HostMessagesForALeftViewerNeverReachTheNext) {
    LoopbackRelay relay;
    auto host = relay.connect(hostQuery(kRoom));
    ASSERT_TRUE(host);
    (void)readText(*host);
    auto first = relay.connect("role=viewer&room=" + kRoom);
    ASSERT_TRUE(first);
    EXPECT_EQ(readText(*host), R"({"T":"peer","Mode":"link"})");
    first->closeNow();
    auto next = relay.connect("role=viewer&room=" + kRoom);
    ASSERT_TRUE(next);
    EXPECT_EQ(readText(*next), joinedText(kRoom, true));
    // The host has not read the news yet and still streams to the first viewer.
    ASSERT_TRUE(host->writeBinary("frame for the first viewer"));
    EXPECT_EQ(readText(*host), R"({"T":"gone"})");
    EXPECT_EQ(readText(*host), R"({"T":"peer","Mode":"link"})");  // reading this answered the ping
    ASSERT_TRUE(host->writeBinary("hello next"));
    // next's first binary frame is the one the host sent after reading the news, so the earlier
    // frame was dropped rather than delivered late.
    EXPECT_EQ(readText(*next), "binary: hello next");
}

TEST(Rooms, LiveHostKeepsRoomDeadHostIsReplaced) {
    LoopbackRelay relay;
    auto live = relay.connect(hostQuery(kRoom));
    ASSERT_TRUE(live);
    const std::string code = codeIn(readText(*live));
    // A reading host answers the relay's ping.
    auto reader = std::async(std::launch::async, [&] { return live->read(); });
    auto refused = relay.connect(hostQuery(kRoom));
    ASSERT_TRUE(refused);
    EXPECT_EQ(closeOf(*refused), "closed 4009 room in use");
    live->closeNow();
    (void)reader.get();

    // A host that stopped reading (its connection silently died) answers no
    // ping: the newcomer takes the room and its code.
    auto silent = relay.connect(hostQuery(kOtherRoom));
    ASSERT_TRUE(silent);
    // silent never reads again after this, so it answers no ping from here on.
    const std::string otherCode = codeIn(readText(*silent));
    auto viewer = relay.connect("role=viewer&room=" + kOtherRoom);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kOtherRoom, true));
    auto replacement = relay.connect(hostQuery(kOtherRoom));
    ASSERT_TRUE(replacement);
    // The replacement gets the dead host's code rather than a new one, and is told of the viewer
    // already in the room.
    EXPECT_EQ(readText(*replacement), R"({"T":"code","Code":")" + otherCode + "\"}");
    EXPECT_EQ(readText(*replacement), R"({"T":"peer","Mode":"link"})");
    EXPECT_EQ(readText(*viewer), R"({"T":"gone"})");
    // The viewer sees the old host go and then the new one arrive, in that order, without
    // rejoining.
    EXPECT_EQ(readText(*viewer), R"({"T":"host"})");
}

TEST(Rooms, EmptyRoomKeepsItsCodeForAWhile) {
    LoopbackRelay relay;
    std::string code;
    {
        auto host = relay.connect(hostQuery(kRoom));
        ASSERT_TRUE(host);
        code = codeIn(readText(*host));
    }
    // Reconnecting within the linger time gives the same code, whatever is asked.
    auto again = relay.connect(hostQuery(kRoom, code == "ABCD" ? "EFGH" : "ABCD"));
    ASSERT_TRUE(again);
    EXPECT_EQ(codeIn(readText(*again)), code);
    again->closeNow();
    // Once lingered out, the code no longer finds the room.
    for (int i = 0; i < 400 && relay.server().openConnections() != 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(relay.server().hub().stats().rooms, 1u);
    // Advancing the test clock one second past the hub's default linger and then sweeping by hand
    // removes the room without any real wait.
    relay.clock.advance(relay::HubLimits{}.roomLinger + 1s);
    relay.server().hub().sweep();
    EXPECT_EQ(relay.server().hub().stats().rooms, 0u);
    auto viewer = relay.connect("role=viewer&code=" + code);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(closeOf(*viewer), "closed 4404 unknown code");
}

TEST(BadInput, RefusedWithAClearStatusWithoutDisturbingOthers) {
    LoopbackRelay relay;
    auto s = hostAndViewer(relay, kRoom);
    ASSERT_TRUE(s.host && s.viewer);

    // Each query is refused at join with the close code and reason shown. A code that is too short
    // (12) gets 4404 like an unknown one rather than 4400.
    const std::pair<const char*, const char*> cases[] = {
        {"role=admin&room=Room-A_12345", "closed 4400 unknown role"},
        {"role=host&room=short", "closed 4400 bad room"},
        {"role=viewer", "closed 4400 missing room or code"},
        {"role=helper&ch=../../etc", "closed 4400 bad channel"},
        {"role=viewer&code=QQQQ", "closed 4404 unknown code"},
        {"role=viewer&code=12", "closed 4404 unknown code"},
    };
    for (const auto& [query, expected] : cases) {
        auto c = relay.connect(query);
        ASSERT_TRUE(c);
        EXPECT_EQ(closeOf(*c), expected) << query;
    }
    // Text where binary belongs ends only that connection.
    auto other = hostAndViewer(relay, kOtherRoom);
    ASSERT_TRUE(other.host && other.viewer);
    // A raw Beast client, since ours only writes binary.
    {
        boost::asio::io_context io;
        boost::beast::websocket::stream<boost::beast::tcp_stream> ws(io);
        // Connects straight to the relay's port and performs the WebSocket handshake on the
        // relay's path with a viewer query.
        ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), relay.server().port()});
        ws.handshake("127.0.0.1", "/zintra/ws?role=viewer&room=" + kOtherRoom);
        boost::beast::flat_buffer buffer;
        ws.read(buffer);  // joined
        // Joining by room name replaced other.viewer, so the host hears that viewer go and this
        // one arrive before the text frame is sent.
        EXPECT_EQ(readText(*other.host), R"({"T":"gone"})");
        EXPECT_EQ(readText(*other.host), R"({"T":"peer","Mode":"link"})");
        ws.text(true);
        ws.write(boost::asio::buffer(std::string(R"({"T":"gone"})")));
        boost::beast::error_code ec;
        while (!ec) ws.read(buffer, ec);
        EXPECT_EQ(ec, boost::beast::websocket::error::closed);
        EXPECT_EQ(ws.reason().code, 1003);
    }
    // The raw client's departure reaches the host like any other viewer's.
    EXPECT_EQ(readText(*other.host), R"({"T":"gone"})");

    // A message over 1 MiB closes its sender with 1009; the first room carries on.
    ASSERT_TRUE(other.host->writeBinary(std::string((1u << 20) + 1, 'x')));
    EXPECT_EQ(closeOf(*other.host), "closed 1009 message too big");
    ASSERT_TRUE(s.host->writeBinary("still here"));
    EXPECT_EQ(readText(*s.viewer), "binary: still here");
}

TEST(BadInput, SlowReaderIsDroppedNotBuffered) {
    auto config = testConfig();
    // A small outgoing queue per connection, so a viewer that never reads overflows it after a few
    // chunks.
    config.maxQueueBytes = 256 * 1024;
    LoopbackRelay relay(config);
    auto s = hostAndViewer(relay, kRoom);
    ASSERT_TRUE(s.host && s.viewer);
    // The viewer reads nothing. The host pushes until the relay gives up on
    // it (bounded: kernel buffers plus the queue are far below 256 MiB).
    const std::string chunk(64 * 1024, 'x');
    // The host reads in the background for up to 30 s; its first message must be the news that the
    // viewer was dropped.
    auto gone = std::async(std::launch::async, [&] { return readFor(*s.host, 30s); });
    int sent = 0;
    // Stops at 4096 chunks of 64 KiB (256 MiB), or as soon as the news has arrived, or when a
    // write cannot finish within 2 s because the relay stopped reading the host.
    while (sent < 4096 && gone.wait_for(0s) != std::future_status::ready) {
        if (!s.host->writeBinary(chunk, 2000ms)) break;
        ++sent;
    }
    auto told = gone.get();
    ASSERT_TRUE(told.ok()) << told.message() << " after " << sent;
    EXPECT_EQ(told->data, R"({"T":"gone"})");
}

TEST(HelpChannel, NotifyAnswersOnlineCountAndStoresForAnHour) {
    LoopbackRelay relay;
    const std::string request = allBytes(300);

    // Nobody online: stored; a helper page opened later receives it.
    auto notify = relay.connect("role=notify&ch=" + kChannel);
    ASSERT_TRUE(notify);
    // A notify connection sends one binary request and gets back the number of helpers online,
    // then a normal close with code 1000.
    ASSERT_TRUE(notify->writeBinary(request));
    EXPECT_EQ(readText(*notify), R"({"Online":0})");
    EXPECT_EQ(closeOf(*notify), "closed 1000");

    auto helper = relay.connect("role=helper&ch=" + kChannel);
    ASSERT_TRUE(helper);
    // A helper page that connects later receives the stored request as its first message, byte for
    // byte as sent.
    auto stored = readFor(*helper);
    ASSERT_TRUE(stored.ok()) << stored.message();
    EXPECT_EQ(stored->kind, net::MessageKind::binary);
    EXPECT_EQ(stored->data, request);

    // One helper online: it gets the new request at once.
    auto second = relay.connect("role=notify&ch=" + kChannel);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->writeBinary("second"));
    // The count includes the open helper, and that helper gets the request at once.
    EXPECT_EQ(readText(*second), R"({"Online":1})");
    EXPECT_EQ(readText(*helper), "binary: second");

    // Other channels see nothing of it.
    auto elsewhere = relay.connect("role=notify&ch=Chan-B_12345");
    ASSERT_TRUE(elsewhere);
    ASSERT_TRUE(elsewhere->writeBinary("elsewhere"));
    // A channel is matched by its exact name; Chan-B_12345 has no helpers even while Chan-A_12345
    // has one.
    EXPECT_EQ(readText(*elsewhere), R"({"Online":0})");

    // An hour later the stored requests are gone: a page opened now gets
    // only what comes next.
    relay.clock.advance(3600s);
    auto late = relay.connect("role=helper&ch=" + kChannel);
    ASSERT_TRUE(late);
    auto fresh = relay.connect("role=notify&ch=" + kChannel);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->writeBinary("fresh"));
    // Two helpers are now online, the first one and late; late's first message is "fresh", so none
    // of the expired requests reached it.
    EXPECT_EQ(readText(*fresh), R"({"Online":2})");
    EXPECT_EQ(readText(*late), "binary: fresh");
    EXPECT_EQ(relay.server().hub().stats().storedRequests, 1u);  // only "fresh" is left
}

TEST(Limits, ConnectionsAndCodeLookupsPerAddress) {
    auto config = testConfig();
    config.connectionsPerMinute = 6;
    config.codeLookupsPerMinute = 2;
    LoopbackRelay relay(config);

    auto host = relay.connect(hostQuery(kRoom));
    ASSERT_TRUE(host);
    const std::string code = codeIn(readText(*host));
    // Two look-ups a minute, right or wrong; the third is refused even with the right code.
    for (const std::string& guess : {std::string("QQQQ"), code}) {
        auto v = relay.connect("role=viewer&code=" + guess);
        ASSERT_TRUE(v);
        (void)readFor(*v);
    }
    auto third = relay.connect("role=viewer&code=" + code);
    ASSERT_TRUE(third);
    // This is the fourth connection of the minute: host, two look-ups, and this one.
    EXPECT_EQ(closeOf(*third), "closed 4429 too many code look-ups");

    // Six connections a minute in all: the seventh is cut before the handshake.
    for (int i = 0; i < 2; ++i) {
        auto page = relay.connect("role=helper&ch=" + kChannel);
        ASSERT_TRUE(page);
    }
    EXPECT_FALSE(relay.dial("role=helper&ch=" + kChannel).ok());

    // A minute later both allowances are back.
    relay.clock.advance(60s);
    auto viewer = relay.connect("role=viewer&code=" + code);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(readText(*viewer), joinedText(kRoom, true));
}

TEST(Limits, CodeJoinsPerRoomAndOpenConnectionsPerAddress) {
    auto config = testConfig();
    // At most two joins by code per room a minute, and at most four open connections per address.
    config.hub.codeJoinsPerRoomPerMinute = 2;
    config.maxConnectionsPerAddress = 4;
    LoopbackRelay relay(config);
    auto host = relay.connect(hostQuery(kRoom));
    ASSERT_TRUE(host);
    const std::string code = codeIn(readText(*host));
    auto v1 = relay.connect("role=viewer&code=" + code);
    // v2 replaces v1, which is not reading; only v2's joined message is checked.
    auto v2 = relay.connect("role=viewer&code=" + code);
    ASSERT_TRUE(v1 && v2);
    EXPECT_EQ(readText(*v2), joinedText(kRoom, true));
    auto v3 = relay.connect("role=viewer&code=" + code);
    ASSERT_TRUE(v3);
    EXPECT_EQ(closeOf(*v3), "closed 4429 too many attempts");
    // Releases v3 so that it no longer holds one of the four places.
    v3.reset();
    // host, v1 (closed by v2, maybe not yet released), v2: one or two places left.
    std::vector<std::unique_ptr<net::Connection>> extra;
    // At most four more dials; each success is kept open so that it keeps its place.
    for (int i = 0; i < 4; ++i) {
        auto c = relay.dial("role=helper&ch=" + kChannel);
        if (c) extra.push_back(std::move(c).value());
    }
    // Up to three places are still held (host, v2, and v1 if its release has not finished), so at
    // most two of these dials can succeed.
    EXPECT_LE(extra.size(), 2u);
    EXPECT_LE(relay.server().openConnections(), 4u);
}

TEST(Limits, MessageFloodClosesTheSender) {
    auto config = testConfig();
    // Five messages per window; since the test clock never advances, all six writes fall in one
    // window.
    config.messagesPerSecond = 5;  // the test clock stands still: one window
    LoopbackRelay relay(config);
    auto s = hostAndViewer(relay, kRoom);
    ASSERT_TRUE(s.host && s.viewer);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(s.viewer->writeBinary("m"));
    // The first five arrive in order; the sixth is not forwarded and closes the viewer instead.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(readText(*s.host), "binary: m");
    EXPECT_EQ(closeOf(*s.viewer), "closed 4429 too many messages");
    EXPECT_EQ(readText(*s.host), R"({"T":"gone"})");
}

TEST(Pages, ServedOverHttp) {
    LoopbackRelay relay;
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), relay.server().port()});
    // All three requests share one keep-alive connection. A path with ".." is not served and gets
    // 404.
    for (const auto& [target, status] : {std::pair{"/zintra/", 200}, {"/zintra/help", 200}, {"/zintra/../x", 404}}) {
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, "127.0.0.1");
        http::write(stream, request);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        EXPECT_EQ(response.result_int(), status) << target;
    }
}

namespace http = boost::beast::http;

struct HttpClient {
    // The connection is made in the constructor; every request on the object then reuses it.
    explicit HttpClient(std::uint16_t port, std::string hostHeader = "127.0.0.1") : stream(io), host(std::move(hostHeader)) {
        stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }
    void send(http::verb verb, const std::string& target) {
        http::request<http::empty_body> request(verb, target, 11);
        request.set(http::field::host, host);
        http::write(stream, request);
    }
    http::response<http::string_body> receive(bool head = false) {
        http::response_parser<http::string_body> parser;
        // Raises Beast's parser body limit to 64 MiB, because the downloads under test are up to
        // 24 MiB and the default limit is smaller.
        parser.body_limit(64u << 20);
        // A HEAD response carries headers such as Content-Length but no body; skip tells the
        // parser not to wait for one.
        parser.skip(head);
        http::read(stream, buffer, parser);
        return parser.release();
    }
    http::response<http::string_body> get(const std::string& target, http::verb verb = http::verb::get) {
        send(verb, target);
        // Sends and then waits for the whole response; a HEAD request is parsed without a body.
        return receive(verb == http::verb::head);
    }
    boost::asio::io_context io;
    boost::beast::tcp_stream stream;
    std::string host;
    // Kept across calls, because bytes read past one response belong to the next one on the same
    // connection.
    boost::beast::flat_buffer buffer;
};

TEST(Pages, ProgramDownloadIsStreamedWithinTheFileBudget) {
    namespace fs = std::filesystem;
    // The process id in the file name keeps parallel test runs from overwriting each other's file.
    const fs::path exe = fs::temp_directory_path() / ("zintra-download-" + std::to_string(::getpid()) + ".exe");
    const std::string program = allBytes(24u << 20);  // far more than the socket buffers hold
    std::ofstream(exe, std::ios::binary).write(program.data(), static_cast<std::streamsize>(program.size()));
    auto config = testConfig();
    config.downloadExe = exe.string();
    // The whole file budget is one 64 KiB piece, so one download that is not being read holds all
    // of it.
    config.fileBytesInFlight = 64u << 10;  // one download's piece
    LoopbackRelay relay(config);
    const std::string name = "Zintra_ABCD12345.Ab-_0123456z.exe";

    HttpClient slow(relay.server().port());
    // Only the request is sent. Because slow reads nothing, its transfer stalls once the socket
    // buffers are full, and its piece stays taken.
    slow.send(http::verb::get, "/zintra/download/" + name);  // and reads nothing yet
    // Waits up to about 2 s for the relay to report the piece as taken before testing the refusal.
    for (int i = 0; i < 400 && relay.server().fileBytesInFlight() == 0; ++i) std::this_thread::sleep_for(5ms);
    {
        HttpClient busy(relay.server().port());
        auto refused = busy.get("/zintra/download/" + name);
        // No piece is left, so a second download is refused with 503 and a Retry-After of 5
        // seconds rather than queued.
        EXPECT_EQ(refused.result_int(), 503);
        EXPECT_EQ(refused[http::field::retry_after], "5");
        // Requests that hold no file are answered meanwhile.
        EXPECT_EQ(busy.get("/zintra/help").result_int(), 200);
        // These targets are answered with 404 while the budget is exhausted, so they never wait
        // for a piece.
        EXPECT_EQ(busy.get("/zintra/download/Zintra_x.exe").result_int(), 404);
        EXPECT_EQ(busy.get("/zintra/download/Zintra_a.b.exe/x").result_int(), 404);
    }
    // Reading now lets the stalled transfer finish; the whole 24 MiB must arrive unchanged.
    auto whole = slow.receive();
    EXPECT_EQ(whole.result_int(), 200);
    EXPECT_EQ(whole[http::field::content_type], "application/octet-stream");
    EXPECT_EQ(whole[http::field::content_disposition], "attachment; filename=\"" + name + "\"");
    EXPECT_TRUE(whole.body() == program);
    // The piece is back: the next download goes through, on the same connection too.
    auto head = slow.get("/zintra/download/Zintra_1.2.exe", http::verb::head);
    EXPECT_EQ(head.result_int(), 200);
    // HEAD reports the full file size without sending the body.
    EXPECT_EQ(head[http::field::content_length], std::to_string(program.size()));
    EXPECT_EQ(head[http::field::content_disposition], "attachment; filename=\"Zintra_1.2.exe\"");
    EXPECT_TRUE(slow.get("/zintra/download/Zintra_1.2.exe").body() == program);
    fs::remove(exe);

    LoopbackRelay without;
    HttpClient client(without.server().port());
    // A relay with no download file configured answers the same name with 404.
    EXPECT_EQ(client.get("/zintra/download/" + name).result_int(), 404);
}

// A program with a stamp block, as the linker lays one out: the marker
// somewhere inside, then the zero area.
std::string programWithBlock(std::size_t size, std::size_t markerAt) {
    // Precondition: markerAt plus the marker size plus kStampAreaSize must not exceed size. The
    // rest of the file keeps the allBytes pattern, so any stray write shows up.
    std::string program = allBytes(size);
    std::copy(proto::kStampMarker.begin(), proto::kStampMarker.end(), program.begin() + static_cast<std::ptrdiff_t>(markerAt));
    std::fill_n(program.begin() + static_cast<std::ptrdiff_t>(markerAt + proto::kStampMarker.size()), proto::kStampAreaSize, '\0');
    return program;
}

// The served bytes equal the file's but inside the area; the area's stamp.
std::optional<proto::ProgramStamp> servedStamp(const std::string& program, const std::string& served, std::size_t areaAt) {
    // A stamped download must be exactly as long as the file, which is why HEAD's Content-Length
    // can be the file size.
    EXPECT_EQ(served.size(), program.size());
    if (served.size() != program.size()) return std::nullopt;
    // Only the area may differ; bytes before it and from its end to the end of the file must match
    // the file exactly.
    EXPECT_TRUE(served.compare(0, areaAt, program, 0, areaAt) == 0) << "changed before the area";
    const std::size_t after = areaAt + proto::kStampAreaSize;
    EXPECT_TRUE(served.compare(after, std::string::npos, program, after, std::string::npos) == 0) << "changed after it";
    const auto* area = reinterpret_cast<const std::uint8_t*>(served.data()) + areaAt;
    // Returns whatever decodeStamp makes of the area's bytes, so the test compares the decoded
    // fields rather than raw bytes.
    return proto::decodeStamp(std::span<const std::uint8_t>(area, proto::kStampAreaSize));
}

TEST(Pages, ProgramIsStampedWithTheRelayAndTheHelperAsItIsServed) {
    namespace fs = std::filesystem;
    const fs::path exe = fs::temp_directory_path() / ("zintra-stamped-" + std::to_string(::getpid()) + ".exe");
    const std::string channel = "helpChan0001.AbC-_9";
    const std::string target = "/zintra/download/Zintra_" + channel + ".exe";
    // The marker across the finder's 1 MiB reads, then the area across two pieces of 64 KiB.
    for (const std::size_t markerAt : {std::size_t{(1u << 20) - 7}, std::size_t{17u * (64u << 10) - 500}}) {
        const std::string program = programWithBlock(3u << 20, markerAt);
        std::ofstream(exe, std::ios::binary | std::ios::trunc).write(program.data(), static_cast<std::streamsize>(program.size()));
        // The area starts right after the marker; this offset is what servedStamp compares around.
        const std::size_t areaAt = markerAt + proto::kStampMarker.size();
        auto config = testConfig();
        config.downloadExe = exe.string();
        LoopbackRelay relay(config);
        // The port is part of the expected relay address whenever the Host header carries it.
        const std::string port = std::to_string(relay.server().port());

        struct Case {
            std::string host, query;
            std::optional<proto::ProgramStamp> stamp;  // nothing: served as it is on disk
        };
        const Case cases[] = {
            {"127.0.0.1:" + port, "?helper=Zo%C3%A9+Martin", proto::ProgramStamp{"http://127.0.0.1:" + port, "Zoé Martin", channel}},
            {"relay.example.org", "", proto::ProgramStamp{"http://relay.example.org", "", channel}},
            {"[::1]:" + port, "?x=1&helper=%0Aorigin%3Dhttp://evil", proto::ProgramStamp{"http://[::1]:" + port, "origin=http://evil", channel}},
            {"evil.example/path", "?helper=Bob", std::nullopt},
            {"", "", std::nullopt},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.host + c.query);
            HttpClient client(relay.server().port(), c.host);
            const auto response = client.get(target + c.query);
            // Every case is served with 200, whether or not it is stamped.
            ASSERT_EQ(response.result_int(), 200) << c.host;
            if (c.stamp) {
                EXPECT_EQ(servedStamp(program, response.body(), areaAt), c.stamp) << c.host << c.query;
            } else {
                EXPECT_TRUE(response.body() == program) << c.host;
            }
            const auto head = client.get(target + c.query, http::verb::head);
            EXPECT_EQ(head.result_int(), 200);
            // HEAD reports the file's own size in every case, since stamping never changes the
            // length.
            EXPECT_EQ(head[http::field::content_length], std::to_string(program.size()));
        }
    }

    {  // A Host header with a line break is no HTTP: refused, never served stamped.
        const std::string program = programWithBlock(1u << 20, 4096);
        std::ofstream(exe, std::ios::binary | std::ios::trunc).write(program.data(), static_cast<std::streamsize>(program.size()));
        auto config = testConfig();
        config.downloadExe = exe.string();
        LoopbackRelay relay(config);
        // A Host value ending in a carriage return; either a non-200 answer or a dropped
        // connection passes.
        HttpClient client(relay.server().port(), "evil.example\r");
        try {
            const auto response = client.get(target);
            EXPECT_NE(response.result_int(), 200);
        } catch (const std::exception&) {
            // The relay closed the connection: nothing was served.
        }
    }

    {  // --public-url wins over the request's Host.
        const std::string program = programWithBlock(1u << 20, 4096);
        std::ofstream(exe, std::ios::binary | std::ios::trunc).write(program.data(), static_cast<std::streamsize>(program.size()));
        auto config = testConfig();
        config.downloadExe = exe.string();
        // With a public URL configured, the stamp's relay address comes from it, scheme and port
        // included, and the Host header is ignored.
        config.publicUrl = "https://relay.example.org:8443";
        LoopbackRelay relay(config);
        HttpClient client(relay.server().port(), "elsewhere.example");
        EXPECT_EQ(servedStamp(program, client.get(target + "?helper=Ann").body(), 4096 + proto::kStampMarker.size()),
                  (proto::ProgramStamp{"https://relay.example.org:8443", "Ann", channel}));
    }

    {  // Two markers: which block is ours cannot be told, so none is written.
        std::string program = programWithBlock(1u << 20, 4096);
        // A second copy of the marker at byte 500000, well before the real block at 4096 plus the
        // marker, makes the download come out unchanged.
        std::copy(proto::kStampMarker.begin(), proto::kStampMarker.end(), program.begin() + 500000);
        std::ofstream(exe, std::ios::binary | std::ios::trunc).write(program.data(), static_cast<std::streamsize>(program.size()));
        auto config = testConfig();
        config.downloadExe = exe.string();
        LoopbackRelay relay(config);
        HttpClient client(relay.server().port());
        EXPECT_TRUE(client.get(target + "?helper=Ann").body() == program);
    }
    fs::remove(exe);
}

// The directives of a Content-Security-Policy value, name → sources.
std::map<std::string, std::set<std::string>> policyDirectives(boost::beast::string_view value) {
    // Splits on ';', takes each directive's first word as its name and the other words as its
    // sources; empty directives are skipped. For example, "default-src 'self'; img-src 'self'
    // blob:" gives default-src {'self'} and img-src {'self', blob:}. Comparing as sets ignores
    // order and repeated spaces.
    std::map<std::string, std::set<std::string>> out;
    std::istringstream directives{std::string(value)};
    for (std::string directive; std::getline(directives, directive, ';');) {
        std::istringstream words(directive);
        std::string name;
        if (!(words >> name)) continue;
        // A repeated directive is reported, and its sources are merged into the first one's.
        EXPECT_FALSE(out.contains(name)) << "repeated " << name;
        auto& sources = out[name];
        for (std::string source; words >> source;) sources.insert(source);
    }
    return out;
}

// The pages hold keys: whatever the relay answers, also an error or a file it
// does not have, carries the policy and the framing, sniffing and referrer rules.
TEST(Pages, EveryAnswerCarriesThePolicyAndTheFramingRules) {
    namespace fs = std::filesystem;
    // Each page file holds just its own name; only the status and headers are checked, not the
    // content.
    const fs::path dir = fs::temp_directory_path() / ("zintra-pages-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* name : {"index.html", "help.html", "viewer.js", "help.js", "zintra.css"}) std::ofstream(dir / name) << name;
    auto config = testConfig();
    config.pagesDir = dir.string();
    LoopbackRelay built(config);
    // Without a pages directory only index and help are served, from the built-in placeholders;
    // the scripts and stylesheet are 404 there.
    LoopbackRelay placeholders;  // no pages: the built-in ones

    // Only connect-src changes with the Host; the other directives are fixed, with images also
    // allowed from blob: and data: URLs.
    const auto policyWith = [](std::set<std::string> connect) {
        return std::map<std::string, std::set<std::string>>{
            {"default-src", {"'self'"}},     {"script-src", {"'self'"}},        {"style-src", {"'self'"}},
            {"connect-src", std::move(connect)}, {"img-src", {"'self'", "blob:", "data:"}},
            {"object-src", {"'none'"}},      {"base-uri", {"'none'"}},          {"form-action", {"'none'"}},
            {"frame-ancestors", {"'none'"}},
        };
    };
    const auto policy = policyWith({"'self'", "ws://127.0.0.1"});
    struct Answer {
        std::string target;
        int built;         // status with the pages in place
        int placeholders;  // and without them
    };
    // /zintra without the slash gets a 301. The download path is 404 because neither relay has a
    // download file configured.
    const std::vector<Answer> answers = {
        {"/zintra/", 200, 200},           {"/zintra/help", 200, 200},        {"/zintra/viewer.js", 200, 404},
        {"/zintra/help.js", 200, 404},    {"/zintra/zintra.css", 200, 404},  {"/zintra/missing.js", 404, 404},
        {"/zintra/download/Zintra_a.b.exe", 404, 404}, {"/zintra", 301, 301},
    };
    // One client per relay sends every verb for every target over the same connection, so each
    // error answer must also leave the connection usable.
    for (auto* relay : {&built, &placeholders}) {
        HttpClient client(relay->server().port());
        for (const auto verb : {http::verb::get, http::verb::head, http::verb::post}) {
            for (const auto& answer : answers) {
                const auto response = client.get(answer.target, verb);
                const std::string what = std::string(http::to_string(verb)) + " " + answer.target +
                                         (relay == &placeholders ? " (placeholders)" : "");
                // POST is refused with 405 on every target, and that refusal must carry the same
                // headers.
                const int status = verb == http::verb::post ? 405 : relay == &built ? answer.built : answer.placeholders;
                EXPECT_EQ(response.result_int(), status) << what;
                EXPECT_EQ(policyDirectives(response["Content-Security-Policy"]), policy) << what;
                EXPECT_EQ(response["X-Frame-Options"], "DENY") << what;
                EXPECT_EQ(response["X-Content-Type-Options"], "nosniff") << what;
                EXPECT_EQ(response["Referrer-Policy"], "no-referrer") << what;
            }
        }
    }
    // The Host header is the client's word: only a HOST[:PORT] is named.
    const std::vector<std::pair<std::string, std::set<std::string>>> hosts = {
        {"relay.example:8443", {"'self'", "ws://relay.example:8443"}},
        {"[::1]:9", {"'self'", "ws://[::1]:9"}},
        {"x; script-src *", {"'self'"}},
        {"x 'unsafe-inline'", {"'self'"}},
        {"x,y", {"'self'"}},
        {"", {"'self'"}},
    };
    // Each Host gets its own client; anything that is not a plain HOST[:PORT] (a semicolon, a
    // space, a comma, or empty) adds no WebSocket source, so the client's text can never add
    // directives or sources.
    for (const auto& [host, connect] : hosts) {
        HttpClient client(built.server().port(), host);
        EXPECT_EQ(policyDirectives(client.get("/zintra/help")["Content-Security-Policy"]), policyWith(connect)) << host;
    }
    // Behind a proxy the configured public address decides, TLS included.
    EXPECT_EQ(policyDirectives(relay::contentSecurityPolicy("https://relay.example")), policyWith({"'self'", "wss://relay.example"}));
    EXPECT_EQ(policyDirectives(relay::contentSecurityPolicy(std::nullopt)), policyWith({"'self'"}));
    // Removes the temporary pages directory and the files written into it.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zintra::testing
