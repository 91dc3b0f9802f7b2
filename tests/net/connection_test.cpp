// The WebSocket client against a real relay on the loopback interface.

#include "loopback_relay.hpp"
#include "test_cert.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zintra::testing {
namespace {

const std::string kRoom = "RoomRoomRoom";

// The process id in the name keeps separate test processes from sharing certificate files.
std::filesystem::path scratchDir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("zintra-net-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Uses the testConfig settings with the relay's TLS certificate and key files filled in.
relay::RelayConfig tlsConfig(const TestCert& cert) {
    auto c = testConfig();
    c.tlsCert = cert.certFile.string();
    c.tlsKey = cert.keyFile.string();
    return c;
}

std::string localhostUrl(LoopbackRelay& relay, const std::string& query) {
    return "wss://localhost:" + std::to_string(relay.server().port()) + "/zintra/ws?" + query;
}

TEST(WssDial, VerifiesChainAndHostName) {
    const auto dir = scratchDir("tls");
    // One certificate is for localhost, which the relay serves; the other is for another name, to
    // check name matching.
    const TestCert localhost = makeSelfSignedCert("localhost", dir);
    const TestCert other = makeSelfSignedCert("other.example", dir);

    {
        LoopbackRelay relay(tlsConfig(localhost));
        net::DialOptions options;
        options.timeout = 5s;
        // The system's roots do not know a self-signed certificate.
        auto untrusted = net::Connection::dial(relay.io, localhostUrl(relay, "role=host&room=" + kRoom), options);
        ASSERT_FALSE(untrusted.ok());
        EXPECT_NE(untrusted.message().find("certificate verify failed"), std::string::npos) << untrusted.message();

        // Trusted explicitly, by name and by address: the relay answers over TLS.
        options.extraRootsPem = localhost.certPem;
        for (const auto& url : {localhostUrl(relay, "role=host&room=" + kRoom), relay.wsUrl("role=host&room=OtherRoom123")}) {
            auto host = net::Connection::dial(relay.io, url, options);
            ASSERT_TRUE(host.ok()) << url << ": " << host.message();
            // The first message a host receives is a text frame carrying its code.
            auto code = readFor(**host);
            ASSERT_TRUE(code.ok()) << code.message();
            EXPECT_NE(code->data.find("\"T\":\"code\""), std::string::npos);
        }
    }
    {
        // A trusted certificate issued to another name is refused.
        LoopbackRelay relay(tlsConfig(other));
        net::DialOptions options;
        options.timeout = 5s;
        options.extraRootsPem = other.certPem;
        auto wrongName = net::Connection::dial(relay.io, localhostUrl(relay, "role=host&room=" + kRoom), options);
        EXPECT_FALSE(wrongName.ok());
    }
    std::filesystem::remove_all(dir);
}

TEST(Connection, ReadErrorCarriesCloseStatus) {
    LoopbackRelay relay;
    // The code ZZZZ matches no room, so the relay closes the viewer.
    auto viewer = relay.connect("role=viewer&code=ZZZZ");
    ASSERT_TRUE(viewer);
    auto result = readFor(*viewer);
    ASSERT_FALSE(result.ok());
    // A read error reports the close code and reason in the form "closed <code> <reason>".
    EXPECT_EQ(result.message(), "closed 4404 unknown code");
    // Once the connection is closed, writes fail too.
    EXPECT_FALSE(viewer->writeBinary("late").ok());
}

TEST(Connection, DialTimesOutOnSilentServer) {
    // Accepts TCP connections and never answers the handshake.
    boost::asio::io_context io;
    // Port 0 picks a free port. The io_context is never run, so nothing answers the WebSocket
    // handshake after the TCP connection.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    net::IoThreads threads(1);
    net::DialOptions options;
    options.timeout = 200ms;
    const auto started = std::chrono::steady_clock::now();
    auto c = net::Connection::dial(threads, "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/", options);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.message(), "dial: timeout");
    // The bound is loose, far above 200 ms, but it still catches a dial that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Connection, ConcurrentWritersSendWholeMessages) {
    // A queue large enough for every message: a reader slowed down by a busy
    // machine must not be dropped as too slow.
    auto config = testConfig();
    // 64 MiB is ample: 160 messages of at most about 200 KiB each come to roughly 32 MiB in all.
    config.maxQueueBytes = 64u << 20;
    LoopbackRelay relay(config);
    auto host = relay.connect("role=host&room=" + kRoom);
    ASSERT_TRUE(host);
    ASSERT_NE(readText(*host).find("code"), std::string::npos);
    auto viewer = relay.connect("role=viewer&room=" + kRoom);
    ASSERT_TRUE(viewer);
    ASSERT_NE(readText(*viewer).find("joined"), std::string::npos);
    // The host learns of the viewer through a peer message before any data flows.
    ASSERT_EQ(readText(*host), R"({"T":"peer","Mode":"link"})");

    // Each message: writer id, sequence number, then a filler that depends on
    // both, in sizes from a few bytes to 200 KiB.
    constexpr int kWriters = 4;
    constexpr int kEach = 40;
    auto message = [](int writer, int seq) {
        // For example, writer 1 with seq 2 gives 8 + (7919 + 209458) % 204800 = 8 + 12577 = 12585
        // bytes.
        const std::size_t size = 8 + static_cast<std::size_t>((writer * 7919 + seq * 104729) % (200 * 1024));
        std::string m(size, static_cast<char>('a' + writer));
        // Writer and sequence go in the first eight bytes in native byte order, which works
        // because reader and writers run in one process.
        std::memcpy(m.data(), &writer, 4);
        std::memcpy(m.data() + 4, &seq, 4);
        // Every 97th filler byte carries the sequence, so a message spliced from another message
        // of the same writer fails the comparison below.
        for (std::size_t i = 8; i < size; i += 97) m[i] = static_cast<char>(seq);
        return m;
    };
    std::vector<std::jthread> writers;  // joined however the test ends
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int s = 0; s < kEach; ++s) {
                // writeBinary is called from four threads at once on one connection.
                if (!host->writeBinary(message(w, s))) ++failures;
            }
        });
    }
    std::map<int, int> next;
    // Messages from different writers may interleave, but each writer's sequence must arrive in
    // order and every message must arrive whole.
    for (int i = 0; i < kWriters * kEach; ++i) {
        auto m = readFor(*viewer);
        ASSERT_TRUE(m.ok()) << m.message();
        ASSERT_EQ(m->kind, net::MessageKind::binary);
        ASSERT_GE(m->data.size(), 8u);
        int writer = 0, seq = 0;
        std::memcpy(&writer, m->data.data(), 4);
        std::memcpy(&seq, m->data.data() + 4, 4);
        ASSERT_TRUE(writer >= 0 && writer < kWriters);
        EXPECT_EQ(seq, next[writer]++) << "writer " << writer;
        // Comparing the whole payload catches frames from two writers mixed into one message.
        EXPECT_EQ(m->data, message(writer, seq));
    }
    // Joins the writers before the failure count is read.
    writers.clear();
    EXPECT_EQ(failures.load(), 0);
}

TEST(Connection, CloseNowUnblocksReaderAndReadLimitHolds) {
    LoopbackRelay relay;
    auto host = relay.connect("role=host&room=" + kRoom);
    ASSERT_TRUE(host);
    ASSERT_NE(readText(*host).find("code"), std::string::npos);

    // Runs read() on another thread; with no message due, it must still be waiting after 100 ms.
    auto blocked = std::async(std::launch::async, [&] { return host->read(); });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    // Closing the connection from this thread must wake the blocked reader with an error.
    host->closeNow();
    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(blocked.get().message(), "connection closed");
    host->closeNow();  // twice is fine

    // A message above the reader's limit fails the read.
    auto host2 = relay.connect("role=host&room=OtherRoom123");
    ASSERT_TRUE(host2);
    ASSERT_NE(readText(*host2).find("code"), std::string::npos);
    auto viewer = relay.connect("role=viewer&room=OtherRoom123");
    ASSERT_TRUE(viewer);
    // The limit is set before anything is read. The joined notice stays under 1000 bytes, while
    // the 2000-byte message below exceeds it.
    viewer->setReadLimit(1000);
    ASSERT_NE(readText(*viewer).find("joined"), std::string::npos);
    ASSERT_TRUE(host2->writeBinary(std::string(2000, 'x')));
    // A message over the limit fails the read instead of being delivered.
    EXPECT_EQ(readFor(*viewer).message(), "read: message too big");
}

}  // namespace
}  // namespace zintra::testing
