// The relay as operators run it: clients behind a trusted balancer counted
// by their own address (PROXY header or X-Forwarded-For), forged headers
// from anyone else ignored, the health check, the metrics, the drain and
// the certificate reload, and a log that never names a secret.

#include "child_process.hpp"
#include "free_port.hpp"
#include "loopback_relay.hpp"
#include "raw_client.hpp"
#include "redis_server.hpp"
#include "relay/metrics.hpp"
#include "test_cert.hpp"

#include <boost/asio/ssl.hpp>

#include <csignal>

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace zintra::testing {
namespace {

const std::string kRoom = "Room-O_98765";

// Builds the test configuration with trustedProxies parsed from a list of addresses or ranges;
// value() is used directly, so callers must pass a list that parse accepts.
relay::RelayConfig trusting(const std::string& ranges) {
    auto c = testConfig();
    c.trustedProxies = relay::TrustedProxies::parse(ranges).value();
    return c;
}

// The test configuration sharing its state through redis.
relay::RelayConfig withRedis(const relay::RedisServer& redis) {
    auto c = testConfig();
    relay::RedisEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    // The endpoint takes the port of the redis server this test started, so the relay depends on
    // that instance and notices when it stops.
    endpoint.port = redis.port();
    c.redis = endpoint;
    return c;
}

// Sends prefix, such as a PROXY header, before the GET; a failed connect gives "no connection",
// which is distinct from the "closed" of a connection the relay ends.
std::string healthz(std::uint16_t port, const std::string& prefix = {}, const Headers& headers = {}) {
    RawClient c("127.0.0.1", port, prefix);
    return c.ok() ? c.get("/zintra/healthz", headers) : "no connection";
}

TEST(TrustedBalancer, EachClientNamedInAProxyHeaderHasItsOwnConnectionLimit) {
    auto config = trusting("127.0.0.0/30");
    config.maxConnectionsPerAddress = 2;
    LoopbackRelay relay(config);
    const auto port = relay.server().port();

    // Two connections for one client fill its share; a third is closed unanswered.
    std::vector<std::unique_ptr<RawClient>> held;
    // One v2 header and one v1 header naming the same client both count against it, so the share
    // is per named address whatever the header version; the vector keeps both connections open
    // while the third one is tried.
    for (const auto& header : {proxyV2("203.0.113.1"), proxyV1("203.0.113.1")}) {
        held.push_back(std::make_unique<RawClient>("127.0.0.1", port, header));
        EXPECT_EQ(held.back()->get("/zintra/healthz"), "200 ok");
    }
    EXPECT_EQ(healthz(port, proxyV2("203.0.113.1")), "closed");
    // Another client behind the same balancer is not affected, nor the balancer's own checks.
    EXPECT_EQ(healthz(port, proxyV2("203.0.113.2")), "200 ok");
    EXPECT_EQ(healthz(port, proxyV2Local()), "200 ok");
    EXPECT_EQ(healthz(port, "PROXY UNKNOWN\r\n"), "200 ok");
    EXPECT_EQ(healthz(port), "200 ok");  // no header at all: a bridge or a check
    // A garbled or unfinished header ends the connection.
    EXPECT_EQ(healthz(port, "PROXY TCP4 203.0.113.x 127.0.0.1 1 2\r\n"), "closed");
    // The explicit length 16 keeps the embedded NUL and everything after it; without it the
    // literal would end at the NUL.
    EXPECT_EQ(healthz(port, std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\x7f\xff", 16)), "closed");
}

TEST(TrustedBalancer, ForwardedForNamesTheClientForCodeLookups) {
    auto config = trusting("127.0.0.1");
    // With one code lookup per minute, a client's first lookup of the unknown code WXYZ gets 4404
    // and any further lookup from the same counted address gets 4429.
    config.codeLookupsPerMinute = 1;
    LoopbackRelay relay(config);
    const auto port = relay.server().port();
    // Connects from the given local address and asks to join as viewer with the unknown code; a
    // failed upgrade gives "refused", otherwise the close status text.
    const auto lookup = [&](const std::string& from, const Headers& headers) {
        RawClient c(from, port);
        if (!c.upgrade("/zintra/ws?role=viewer&code=WXYZ", headers)) return std::string("refused");
        return c.closeStatus();
    };
    // The right-most untrusted address counts: the forged one left of it does not.
    EXPECT_EQ(lookup("127.0.0.1", {{"X-Forwarded-For", "6.6.6.6, 198.51.100.1"}}), "closed 4404");
    EXPECT_EQ(lookup("127.0.0.1", {{"X-Forwarded-For", "7.7.7.7, 198.51.100.1"}}), "closed 4429");
    // A client not seen before, so its first lookup gets 4404.
    EXPECT_EQ(lookup("127.0.0.1", {{"X-Forwarded-For", "198.51.100.2"}}), "closed 4404");
    // Split over two headers, the last one's right-most entry is the client.
    EXPECT_EQ(lookup("127.0.0.1", {{"X-Forwarded-For", "198.51.100.3"}, {"X-Forwarded-For", "198.51.100.1"}}),
              "closed 4429");

    // From a peer that is not trusted, the header changes nothing: the peer counts.
    EXPECT_EQ(lookup("127.0.0.2", {{"X-Forwarded-For", "198.51.100.7"}}), "closed 4404");
    EXPECT_EQ(lookup("127.0.0.2", {{"X-Forwarded-For", "198.51.100.8"}}), "closed 4429");
    // Nor does a PROXY header from it: that is no HTTP request.
    RawClient forged("127.0.0.2", port, proxyV1("198.51.100.9"));
    EXPECT_FALSE(forged.upgrade("/zintra/ws?role=viewer&code=WXYZ"));
}

TEST(TrustedBalancer, ForwardedForCountsConnectionsPerClient) {
    auto config = trusting("127.0.0.1");
    // One connection per counted address, so each RawClient below stays open while the next one is
    // tried.
    config.maxConnectionsPerAddress = 1;
    LoopbackRelay relay(config);
    const auto port = relay.server().port();
    RawClient first("127.0.0.1", port);
    EXPECT_EQ(first.get("/zintra/healthz", {{"X-Forwarded-For", "198.51.100.1"}}), "200 ok");
    RawClient second("127.0.0.1", port);
    EXPECT_EQ(second.get("/zintra/healthz", {{"X-Forwarded-For", "198.51.100.1"}}), "closed");
    RawClient third("127.0.0.1", port);
    // A different named client behind the same trusted peer still gets its own slot.
    EXPECT_EQ(third.get("/zintra/healthz", {{"X-Forwarded-For", "198.51.100.2"}}), "200 ok");

    // Untrusted: whatever the header says, the one address has one connection.
    auto plain = testConfig();
    plain.maxConnectionsPerAddress = 1;
    LoopbackRelay strict(plain);
    RawClient a("127.0.0.3", strict.server().port());
    EXPECT_EQ(a.get("/zintra/healthz", {{"X-Forwarded-For", "198.51.100.1"}}), "200 ok");
    RawClient b("127.0.0.3", strict.server().port());
    EXPECT_EQ(b.get("/zintra/healthz", {{"X-Forwarded-For", "198.51.100.2"}}), "closed");
    RawClient c("127.0.0.3", strict.server().port(), proxyV2("198.51.100.3"));
    EXPECT_EQ(c.get("/zintra/healthz"), "closed");
}

TEST(Healthz, OkWhileServingAndReachingRedisElse503) {
    relay::RedisServer redis;
    auto config = withRedis(redis);
    LoopbackRelay relay(config);
    const auto port = relay.server().port();
    EXPECT_EQ(healthz(port), "200 ok");
    RawClient head("127.0.0.1", port);

    // Polls up to 100 times, 50 ms apart (about 5 s), and returns the last reply so that a failed
    // expectation shows what was actually seen.
    const auto waitFor = [&](const std::string& want) {
        std::string got;
        for (int i = 0; i < 100 && (got = healthz(port)) != want; ++i) std::this_thread::sleep_for(50ms);
        return got;
    };
    // Losing redis must turn the health check to 503, and restarting redis must bring 200 back
    // without restarting the relay.
    redis.stop();
    EXPECT_EQ(waitFor("503 unavailable"), "503 unavailable");
    redis.start();
    EXPECT_EQ(waitFor("200 ok"), "200 ok");
}

// How long a connection that says nothing stays open before the relay
// closes it; nothing when it is still open after limit.
std::optional<std::chrono::milliseconds> silentlyClosedAfter(std::uint16_t port, std::chrono::milliseconds limit) {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    boost::beast::error_code ec;
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    // A failed connect reports zero, which fails both callers: the lower bound in one and the
    // "still open" check in the other.
    if (ec) return std::chrono::milliseconds::zero();
    const auto start = std::chrono::steady_clock::now();
    // The expiry bounds the read at limit; a timeout error is neither eof nor reset, so
    // closedAfter stays empty.
    stream.expires_after(limit);
    char byte = 0;
    std::optional<std::chrono::milliseconds> closedAfter;
    // Reads one byte; only eof or a reset, meaning the relay closed its side, records the elapsed
    // time, and a byte that actually arrives also leaves the result empty.
    stream.async_read_some(boost::asio::buffer(&byte, 1), [&](boost::beast::error_code readEc, std::size_t) {
        if (readEc == boost::asio::error::eof || readEc == boost::asio::error::connection_reset) {
            closedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        }
    });
    // Returns once the single read handler has run, because nothing else is queued on this
    // io_context.
    io.run();
    return closedAfter;
}

// The cluster listener gives a connection that shows no bridge request only
// its deadline, while the public listener's page connections keep theirs.
TEST(ClusterListener, ASilentConnectionIsClosedAtItsShortDeadline) {
    relay::RedisServer redis;
    auto config = withRedis(redis);
    // Port 0 lets the relay choose a free port, which is read back through clusterPort().
    config.clusterListen = relay::ListenAddress{"127.0.0.1", 0};
    // A 300 ms cluster deadline against a 15 s handshake deadline lets timing alone tell the two
    // listeners apart.
    config.clusterRequestTimeout = 300ms;
    config.handshakeTimeout = 15s;
    LoopbackRelay relay(config);
    ASSERT_NE(relay.server().clusterPort(), 0);
    const auto closedAfter = silentlyClosedAfter(relay.server().clusterPort(), 5s);
    ASSERT_TRUE(closedAfter.has_value()) << "still open after 5 s";
    // 250 ms allows for timer slack just under the 300 ms deadline and rejects the zero that a
    // failed connect returns.
    EXPECT_GE(*closedAfter, 250ms);
    EXPECT_LT(*closedAfter, 5s);
    // The page listener is probed for only 1 s; under its 15 s handshake timeout the connection
    // must still be open when the probe ends.
    EXPECT_FALSE(silentlyClosedAfter(relay.server().port(), 1s).has_value()) << "a page connection keeps its 15 s";
}

// The value of one sample line ("name{labels} value") in a scrape.
double sample(const std::string& scrape, const std::string& series) {
    std::istringstream lines(scrape);
    for (std::string line; std::getline(lines, line);) {
        // Matching the series followed by a space keeps zintra_relay_websockets from matching the
        // line for zintra_relay_websockets_total.
        if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
    }
    // -1 when no line matches; std::stod throws if the text after the name is not a number.
    return -1;
}

std::string scrape(std::uint16_t port, const std::string& target = "/metrics") {
    // The result begins with the HTTP status, such as "200 " or "404".
    RawClient c("127.0.0.1", port);
    return c.get(target);
}

TEST(Metrics, CountForwardingClosesAndConnectionsByKind) {
    auto config = testConfig();
    // Port 0 asks for any free port, which is read back through metricsPort().
    config.metricsListen = "127.0.0.1:0";
    LoopbackRelay relay(config);
    const auto metricsPort = relay.server().metricsPort();
    ASSERT_NE(metricsPort, 0);
    EXPECT_TRUE(scrape(metricsPort, "/zintra/healthz").starts_with("404")) << "the metrics port serves nothing else";
    // A baseline scrape, so the counter checks below compare differences and not absolute values.
    const auto before = scrape(metricsPort);
    ASSERT_TRUE(before.starts_with("200 ")) << before;

    auto host = relay.connect("role=host&room=" + kRoom);
    ASSERT_TRUE(host);
    const std::string told = readText(*host);
    // The code is taken as the four characters that start six from the end of the host's first
    // text message, so that message must end in the code plus exactly two more characters.
    auto viewer = relay.connect("role=viewer&code=" + told.substr(told.size() - 6, 4));
    ASSERT_TRUE(viewer);
    readText(*viewer);
    // Each side's pending text message is read so that the reads below see only forwarded binary
    // frames.
    readText(*host);
    // Three 1000-byte messages give the expected differences of 3 messages and 3000 bytes.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(host->writeBinary(std::string(1000, 'x')));
        ASSERT_EQ(readFor(*viewer)->data.size(), 1000u);
    }
    auto stranger = relay.connect("role=viewer&code=QQQQ");
    ASSERT_TRUE(stranger);
    // This close is the one counted under closes_total{status="4404"}.
    EXPECT_TRUE(closeOf(*stranger).starts_with("closed 4404"));

    const auto after = scrape(metricsPort);
    const auto delta = [&](const std::string& series) { return sample(after, series) - sample(before, series); };
    EXPECT_EQ(delta("zintra_relay_messages_forwarded_total"), 3);
    EXPECT_EQ(delta("zintra_relay_bytes_forwarded_total"), 3000);
    EXPECT_EQ(delta("zintra_relay_closes_total{status=\"4404\"}"), 1);
    EXPECT_EQ(delta("zintra_relay_websockets{kind=\"host\"}"), 1);
    // Two viewer websockets were opened in total: the real viewer and the stranger.
    EXPECT_EQ(delta("zintra_relay_websockets_total{kind=\"viewer\"}"), 2);
    EXPECT_EQ(sample(after, "zintra_relay_rooms{kind=\"room\"}"), 1);
    EXPECT_EQ(sample(after, "zintra_relay_up"), 1);
    EXPECT_NE(after.find("# TYPE zintra_relay_redis_call_seconds histogram"), std::string::npos);
    // The room name must appear nowhere in the scrape, labels included.
    EXPECT_EQ(after.find(kRoom), std::string::npos);
}

TEST(Drain, ClosesEveryClientWith1012AndAcceptsNoMore) {
    LoopbackRelay relay;
    auto host = relay.connect("role=host&room=" + kRoom);
    ASSERT_TRUE(host);
    readText(*host);
    auto viewer = relay.connect("role=viewer&room=" + kRoom);
    ASSERT_TRUE(viewer);
    readText(*viewer);
    // The drain runs on its own thread because it returns only once the clients are gone or 10 s
    // have passed, while the main thread reads their closes.
    std::thread drain([&] { relay.server().drain(10s); });
    EXPECT_TRUE(closeOf(*host).starts_with("closed 1012")) << "the host";
    EXPECT_TRUE(closeOf(*viewer).starts_with("closed 1012")) << "the viewer";
    drain.join();  // done once both are gone, well before the limit
    // Once drained, the relay accepts no new websocket.
    EXPECT_FALSE(relay.dial("role=host&room=" + kRoom).ok());
}

// The certificate a new TLS client is shown, as PEM.
std::string servedCertificate(std::uint16_t port) {
    namespace asio = boost::asio;
    asio::io_context io;
    // A default client context verifies nothing, so the handshake completes even with a
    // self-signed certificate.
    asio::ssl::context tls(asio::ssl::context::tls_client);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    boost::system::error_code ec;
    stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
    // Errors come back as text, so a comparison with the expected PEM fails and shows the reason.
    if (ec) return "handshake: " + ec.message();
    // The get1 call returns a reference that the caller owns, which is why X509_free follows.
    X509* cert = SSL_get1_peer_certificate(stream.native_handle());
    if (cert == nullptr) return "no certificate";
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // data points into the BIO's own buffer, so the string copies it before BIO_free releases it.
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    X509_free(cert);
    return pem;
}

TEST(TlsReload, NewConnectionsGetTheNewCertificateOpenOnesKeepForwarding) {
    // The process id in the name keeps runs that happen at the same time out of each other's
    // files.
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("tls-reload-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    const auto first = makeSelfSignedCert("localhost", dir / "a");
    const auto second = makeSelfSignedCert("localhost", dir / "b");
    const auto certFile = dir / "cert.pem", keyFile = dir / "key.pem";
    // The relay reads fixed paths; the first pair is copied there now, and the second pair
    // overwrites it later so that a reload finds new contents at the same paths.
    std::filesystem::copy_file(first.certFile, certFile, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(first.keyFile, keyFile, std::filesystem::copy_options::overwrite_existing);

    auto config = testConfig();
    config.tlsCert = certFile.string();
    config.tlsKey = keyFile.string();
    LoopbackRelay relay(config);
    const auto port = relay.server().port();
    EXPECT_EQ(servedCertificate(port), first.certPem);

    net::DialOptions options;
    options.timeout = 5s;
    // The dialer trusts only the first certificate, so these connections are made before the swap.
    options.extraRootsPem = first.certPem;
    const auto url = [&](const std::string& q) { return "wss://127.0.0.1:" + std::to_string(port) + "/zintra/ws?" + q; };
    auto host = net::Connection::dial(relay.io, url("role=host&room=" + kRoom), options);
    ASSERT_TRUE(host.ok()) << host.message();
    readText(**host);
    auto viewer = net::Connection::dial(relay.io, url("role=viewer&room=" + kRoom), options);
    ASSERT_TRUE(viewer.ok()) << viewer.message();
    readText(**viewer);
    readText(**host);

    std::filesystem::copy_file(second.certFile, certFile, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(second.keyFile, keyFile, std::filesystem::copy_options::overwrite_existing);
    // The reload rereads the files: new handshakes see the second certificate, while host and
    // viewer, connected under the first, must still forward.
    ASSERT_TRUE(relay.server().reloadTls().ok());
    EXPECT_EQ(servedCertificate(port), second.certPem);
    ASSERT_TRUE((*host)->writeBinary("still here"));
    EXPECT_EQ(readFor(**viewer)->data, "still here");

    // A broken pair of files leaves the certificate in force.
    std::ofstream(keyFile) << "not a key";
    // The failed reload leaves the second certificate in force.
    EXPECT_FALSE(relay.server().reloadTls().ok());
    EXPECT_EQ(servedCertificate(port), second.certPem);
    std::filesystem::remove_all(dir);
}

TEST(TlsReload, SighupSwapsTheCertificateOfTheRunningProcess) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("tls-sighup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    const auto first = makeSelfSignedCert("localhost", dir / "a");
    const auto second = makeSelfSignedCert("localhost", dir / "b");
    const auto certFile = dir / "cert.pem", keyFile = dir / "key.pem";
    // Copies a certificate and key pair over the two fixed paths the child process is started
    // with.
    const auto use = [&](const TestCert& cert) {
        std::filesystem::copy_file(cert.certFile, certFile, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(cert.keyFile, keyFile, std::filesystem::copy_options::overwrite_existing);
    };
    use(first);
    // The port is chosen first because the child is given an explicit listen address.
    const auto port = freeLoopbackPort();
    ChildProcess relay({ZINTRA_RELAY_BINARY, "--listen", "127.0.0.1:" + std::to_string(port), "--tls-cert",
                        certFile.string(), "--tls-key", keyFile.string(), "--threads", "2"},
                       {.logPath = (dir / "relay.log").string()});
    std::string served;
    // Polls up to 250 times, 20 ms apart (about 5 s), until the process is up; a failed connect
    // yields "handshake: …" and polling continues.
    for (int i = 0; i < 250 && (served = servedCertificate(port)) != first.certPem; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(served, first.certPem);

    // There is no LoopbackRelay here, so the clients need their own io threads.
    net::IoThreads io(2);
    net::DialOptions options;
    options.timeout = 5s;
    options.extraRootsPem = first.certPem;
    const auto url = [&](const std::string& q) { return "wss://127.0.0.1:" + std::to_string(port) + "/zintra/ws?" + q; };
    auto host = net::Connection::dial(io, url("role=host&room=" + kRoom), options);
    ASSERT_TRUE(host.ok()) << host.message();
    readText(**host);
    auto viewer = net::Connection::dial(io, url("role=viewer&room=" + kRoom), options);
    ASSERT_TRUE(viewer.ok()) << viewer.message();
    readText(**viewer);
    readText(**host);

    use(second);
    relay.signal(SIGHUP);
    // The SIGHUP reload happens asynchronously in the child, so the served certificate is polled
    // again.
    for (int i = 0; i < 250 && (served = servedCertificate(port)) != second.certPem; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(served, second.certPem);
    // The viewer sends this time, showing that the open pair still forwards after the reload.
    ASSERT_TRUE((*viewer)->writeBinary("after the reload"));
    EXPECT_EQ(readFor(**host)->data, "after the reload");
    // SIGTERM drains: both are closed with 1012 and the process ends.
    relay.signal(SIGTERM);
    EXPECT_TRUE(closeOf(**host).starts_with("closed 1012")) << "the host";
    EXPECT_TRUE(closeOf(**viewer).starts_with("closed 1012")) << "the viewer";
    // Exit status 0 within 10 s, after the drain has closed both clients.
    EXPECT_EQ(relay.waitExit(10s), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zintra::testing
