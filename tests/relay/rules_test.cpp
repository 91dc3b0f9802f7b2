// The relay's pure rules: queries, codes, paths, limits, the help store, flags.

#include "relay/address_limits.hpp"
#include "relay/config.hpp"
#include "relay/help_store.hpp"
#include "relay/hub.hpp"
#include "relay/ids.hpp"
#include "relay/join_request.hpp"
#include "relay/pages.hpp"
#include "relay/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <unistd.h>

namespace zintra::relay {
namespace {

using namespace std::chrono_literals;

TEST(JoinQuery, AcceptsEachRoleAndRejectsMalformed) {
    auto host = parseJoinQuery("role=host&room=Ab-_0123456z&short=ABCD");
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(host->role, Role::host);
    EXPECT_EQ(host->room, "Ab-_0123456z");
    EXPECT_EQ(host->shortCode, "ABCD");
    // A short code the relay would never hand out counts as none.
    EXPECT_EQ(parseJoinQuery("role=host&room=Ab-_0123456z&short=AB1D")->shortCode, "");
    EXPECT_EQ(parseJoinQuery("role=host&room=Ab-_0123456z&short=")->shortCode, "");

    auto byCode = parseJoinQuery("code=abcd&role=viewer&extra=1");
    ASSERT_TRUE(byCode.ok());
    EXPECT_EQ(byCode->mode, JoinMode::code);
    EXPECT_EQ(byCode->shortCode, "ABCD");
    auto byLink = parseJoinQuery("role=viewer&room=Ab-_0123456z");
    ASSERT_TRUE(byLink.ok());
    EXPECT_EQ(byLink->mode, JoinMode::link);
    EXPECT_EQ(parseJoinQuery("role=helper&ch=Ab-_0123456z")->role, Role::helper);
    EXPECT_EQ(parseJoinQuery("role=notify&ch=Ab-_0123456z")->channel, "Ab-_0123456z");

    for (const char* bad : {"", "role=", "role=admin&room=Ab-_0123456z", "room=Ab-_0123456z",
                            "role=host", "role=host&room=Ab-_0123456", "role=host&room=Ab-_0123456zz",
                            "role=host&room=Ab+/0123456z", "role=host&room=Ab%2D0123456z",
                            "role=host&room=Ab-_0123456z&room=Ab-_0123456z", "role=viewer",
                            "role=viewer&room=Ab-_0123456z&code=ABCD", "role=viewer&code=ABCDEFGHIJKLMNOPQ",
                            "role=helper", "role=notify&ch=short", "role=HOST&room=Ab-_0123456z"}) {
        EXPECT_FALSE(parseJoinQuery(bad).ok()) << bad;
    }
    EXPECT_FALSE(parseJoinQuery("role=host&room=Ab-_0123456z&pad=" + std::string(600, 'x')).ok());
}

TEST(ShortCodes, DrawnUniformlyFromTheUnambiguousAlphabet) {
    std::map<char, int> seen;
    constexpr int kDraws = 4000;
    for (int i = 0; i < kDraws; ++i) {
        auto code = randomShortCode();
        ASSERT_TRUE(code.ok());
        ASSERT_TRUE(validShortCode(*code)) << *code;
        for (char c : *code) ++seen[c];
    }
    EXPECT_EQ(seen.size(), kShortCodeAlphabet.size());
    for (char c : std::string("0O1IL")) EXPECT_EQ(seen.count(c), 0u) << c;
    // 16000 letters over 23: about 696 each; a biased draw would stray far.
    for (const auto& [c, n] : seen) EXPECT_NEAR(n, 4.0 * kDraws / 23, 150) << c;
    EXPECT_FALSE(validShortCode("abcd"));
    EXPECT_FALSE(validShortCode("ABC"));
}

TEST(Pages, MapsOnlyPlainNamesUnderTheBase) {
    EXPECT_EQ(Pages::fileFor("/zintra/"), "index.html");
    EXPECT_EQ(Pages::fileFor("/zintra/help"), "help.html");
    EXPECT_EQ(Pages::fileFor("/zintra/assets/app-1.js"), "assets/app-1.js");
    for (const char* bad : {"/", "/zintra", "/other/x.js", "/zintra/../etc/passwd", "/zintra/a/../../x",
                            "/zintra/.env", "/zintra/a//b", "/zintra/a/", "/zintra/%2e%2e/x", "/zintra/a\\b",
                            "/zintra/a b"}) {
        EXPECT_FALSE(Pages::fileFor(bad).has_value()) << bad;
    }
}

TEST(Pages, ServesFilesInsideTheRootOnly) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("zintra-pages-" + std::to_string(::getpid()));
    fs::create_directories(dir / "root" / "assets");
    std::ofstream(dir / "root" / "assets" / "app.js") << "js";
    std::ofstream(dir / "secret.txt") << "secret";
    fs::create_symlink(dir / "secret.txt", dir / "root" / "leak.txt");

    const Pages pages(dir / "root");
    auto js = pages.get("/zintra/assets/app.js?v=2");
    EXPECT_EQ(js.status, boost::beast::http::status::ok);
    EXPECT_EQ(js.body, "js");
    EXPECT_EQ(js.contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ(pages.get("/zintra/leak.txt").status, boost::beast::http::status::not_found);
    EXPECT_EQ(pages.get("/zintra/missing.js").status, boost::beast::http::status::not_found);
    // Entry pages fall back to placeholders until the real ones are built.
    EXPECT_NE(pages.get("/zintra/").body.find("<html"), std::string::npos);
    EXPECT_NE(pages.get("/zintra/help").body.find("help"), std::string::npos);
    EXPECT_EQ(pages.get("/zintra").location, "/zintra/");
    fs::remove_all(dir);
}

TEST(RateLimiter, RefillsOverTheMinuteAndBoundsItsTable) {
    const TimePoint t0{};
    RateLimiter limiter(3, 2);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("a", t0));
    EXPECT_FALSE(limiter.allow("a", t0));
    EXPECT_FALSE(limiter.allow("a", t0 + 19s));
    EXPECT_TRUE(limiter.allow("a", t0 + 20s));  // one token per 20 s
    EXPECT_TRUE(limiter.allow("b", t0 + 20s));  // keys are independent
    // The table holds two keys still refilling: a third is refused...
    EXPECT_FALSE(limiter.allow("c", t0 + 20s));
    // ...until a bucket has refilled and can be forgotten.
    EXPECT_TRUE(limiter.allow("c", t0 + 2min));
    EXPECT_TRUE(RateLimiter(0, 1).allow("x", t0));
}

TEST(AddressLimits, KeysAndCounts) {
    using boost::asio::ip::make_address;
    EXPECT_EQ(addressKey(make_address("203.0.113.7")), "203.0.113.7");
    EXPECT_EQ(addressKey(make_address("::ffff:203.0.113.7")), "203.0.113.7");
    EXPECT_EQ(addressKey(make_address("2001:db8:1:2:aaaa::1")), addressKey(make_address("2001:db8:1:2:bbbb::9")));
    EXPECT_NE(addressKey(make_address("2001:db8:1:2::1")), addressKey(make_address("2001:db8:1:3::1")));

    ConnectionCounter counter(3, 2);
    auto a1 = counter.acquire("a");
    auto a2 = counter.acquire("a");
    EXPECT_TRUE(a1 && a2);
    EXPECT_FALSE(counter.acquire("a"));
    auto b1 = counter.acquire("b");
    EXPECT_TRUE(b1);
    EXPECT_FALSE(counter.acquire("c"));  // total reached
    a1.reset();
    EXPECT_TRUE(counter.acquire("a"));  // the slot gave its place back (and this one at once too)
    EXPECT_EQ(counter.total(), 2u);
}

SharedBytes bytes(const std::string& s) { return std::make_shared<const std::string>(s); }

TEST(HelpStore, KeepsNewestWithinCapsAndForgetsAfterTtl) {
    const TimePoint t0{};
    HelpStore store({3600s, 2, 100000});
    store.add("ch", bytes("1"), t0);
    store.add("ch", bytes("2"), t0 + 1s);
    store.add("ch", bytes("3"), t0 + 2s);
    store.add("other", bytes("x"), t0 + 3s);
    auto kept = store.pending("ch", t0 + 4s);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(*kept[0], "2");
    EXPECT_EQ(*kept[1], "3");
    EXPECT_EQ(store.pending("ch", t0 + 1s + 3600s).size(), 1u);
    EXPECT_EQ(store.pending("ch", t0 + 2s + 3600s).size(), 0u);
    EXPECT_EQ(store.pending("other", t0 + 2s + 3600s).size(), 1u);

    // The memory cap drops the oldest request of any channel.
    HelpStore small({3600s, 10, 3 * (1000 + 128)});
    for (int i = 0; i < 5; ++i) small.add("c" + std::to_string(i), bytes(std::string(1000, 'x')), t0);
    EXPECT_EQ(small.count(), 3u);
    EXPECT_LE(small.bytes(), 3u * (1000 + 128));
    EXPECT_TRUE(small.pending("c0", t0).empty());
    EXPECT_EQ(small.pending("c4", t0).size(), 1u);
}

// Records what the hub asks of a connection.
class FakePeer : public Peer {
public:
    void sendText(SharedBytes text) override { log.push_back(*text); }
    void sendBinary(SharedBytes data) override { log.push_back("binary " + *data); }
    void close(std::uint16_t status, std::string_view reason) override {
        log.push_back("close " + std::to_string(status) + " " + std::string(reason));
    }
    void abort() override { log.push_back("abort"); }
    void probe(std::chrono::milliseconds, std::function<void(bool)> done) override { pendingProbe = std::move(done); }
    std::vector<std::string> log;
    std::function<void(bool)> pendingProbe;
};

TEST(Hub, ViewerMessagesReachOnlyAHostThatKnowsOfIt) {
    Hub hub(HubLimits{}, [] { return TimePoint{}; });
    auto viewer = std::make_shared<FakePeer>();
    auto host = std::make_shared<FakePeer>();
    hub.join(viewer, *parseJoinQuery("role=viewer&room=Room-A_12345"));
    hub.onBinary(*viewer, std::make_shared<const std::string>("early"));
    hub.join(host, *parseJoinQuery("role=host&room=Room-A_12345&short=ABCD"));
    hub.onBinary(*viewer, std::make_shared<const std::string>("late"));
    hub.onBinary(*host, std::make_shared<const std::string>("down"));
    EXPECT_EQ(host->log, (std::vector<std::string>{R"({"T":"code","Code":"ABCD"})", R"({"T":"peer","Mode":"link"})",
                                                   "binary late"}));
    EXPECT_EQ(viewer->log, (std::vector<std::string>{R"({"T":"joined","Room":"Room-A_12345","Host":false})",
                                                     R"({"T":"host"})", "binary down"}));
    // A second host waits for the first one's pong; messages of the waiting
    // one go nowhere, and a pong keeps the first.
    auto second = std::make_shared<FakePeer>();
    hub.join(second, *parseJoinQuery("role=host&room=Room-A_12345"));
    hub.onBinary(*second, std::make_shared<const std::string>("ignored"));
    ASSERT_TRUE(host->pendingProbe);
    host->pendingProbe(true);
    EXPECT_EQ(second->log, (std::vector<std::string>{"close 4009 room in use"}));
    hub.leave(*second);
    hub.leave(*host);
    hub.leave(*viewer);
    EXPECT_EQ(hub.stats().rooms, 1u);  // lingers with its code
    EXPECT_EQ(hub.stats().codes, 1u);
}

TEST(CommandLine, FlagsDefaultsAndErrors) {
    auto defaults = parseCommandLine({});
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults->config.address, "127.0.0.1");
    EXPECT_EQ(defaults->config.port, 8080);
    EXPECT_EQ(defaults->config.maxMessage, 1u << 20);

    auto set = parseCommandLine({"--listen", "0.0.0.0:443", "--code-lookups-per-minute=30", "--help-ttl", "60",
                                 "--host-probe-ms", "500", "--pages", "/srv/pages"});
    ASSERT_TRUE(set.ok()) << set.message();
    EXPECT_EQ(set->config.address, "0.0.0.0");
    EXPECT_EQ(set->config.port, 443);
    EXPECT_EQ(set->config.codeLookupsPerMinute, 30u);
    EXPECT_EQ(set->config.hub.help.ttl, 60s);
    EXPECT_EQ(set->config.hub.hostProbe, 500ms);
    EXPECT_EQ(set->config.pagesDir, "/srv/pages");
    EXPECT_EQ(parseCommandLine({"[::1]:80"}).ok(), false);
    EXPECT_EQ(parseCommandLine({"--listen", "[::1]:80"})->config.address, "::1");
    EXPECT_TRUE(parseCommandLine({"--help"})->help);

    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--nope", "1"}, {"--threads"}, {"--threads", "-1"}, {"--threads", "x"},
                                               {"--listen", "8080"}, {"--listen", "a:99999"}, {"--tls-cert", "c.pem"},
                                               {"--max-message", "10"}}) {
        EXPECT_FALSE(parseCommandLine(bad).ok()) << bad[0];
    }
    EXPECT_NE(usage().find("--code-lookups-per-minute"), std::string::npos);
}

}  // namespace
}  // namespace zintra::relay
