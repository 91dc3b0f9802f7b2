// The relay's pure rules: queries, codes, paths, limits, the help store, flags.

#include "relay/address_limits.hpp"
#include "relay/allocator_tuning.hpp"
#include "relay/cluster/bridge_protocol.hpp"
#include "relay/config.hpp"
#include "relay/help_store.hpp"
#include "relay/hub.hpp"
#include "relay/ids.hpp"
#include "relay/join_request.hpp"
#include "relay/outgoing_queue.hpp"
#include "relay/pages.hpp"
#include "relay/rate_limiter.hpp"
#include "relay/cluster/redis_url.hpp"
#include "relay/cluster/unproven_pool.hpp"
#include "fake_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <utility>
#include <set>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zintra::relay {
namespace {

using namespace std::chrono_literals;

#if defined(__GLIBC__)
// The relay's allocator settings take effect: a message of a megabyte comes
// from the heap (kept when freed), not from a mapping of its own that is
// handed back on every free.
TEST(AllocatorTuning, MessagesUpToTheLargestComeFromTheHeap) {
    // Applies the relay's settings before measuring; glibc's mallinfo2().hblks counts blocks
    // served by a memory mapping of their own, so it stays unchanged only if the one-megabyte
    // block below came from the heap.
    tuneAllocatorForForwarding();
    const auto mappedBefore = mallinfo2().hblks;
    auto message = std::make_unique<char[]>(1u << 20);
    asm volatile("" : : "r"(message.get()) : "memory");  // the block is used: not elided
    EXPECT_EQ(mallinfo2().hblks, mappedBefore);
}
#endif

TEST(JoinQuery, AcceptsEachRoleAndRejectsMalformed) {
    // Every query expected to parse here uses a twelve-character room; the malformed list below
    // shows that eleven and thirteen characters are refused.
    auto host = parseJoinQuery("role=host&room=Ab-_0123456z&short=ABCD");
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(host->role, Role::host);
    EXPECT_EQ(host->room, "Ab-_0123456z");
    EXPECT_EQ(host->shortCode, "ABCD");
    // A short code the relay would never hand out counts as none.
    EXPECT_EQ(parseJoinQuery("role=host&room=Ab-_0123456z&short=AB1D")->shortCode, "");
    // An empty short value still parses and yields no code, rather than failing the whole query.
    EXPECT_EQ(parseJoinQuery("role=host&room=Ab-_0123456z&short=")->shortCode, "");

    // A lowercase code is taken in upper case, and an unknown parameter ("extra") is ignored
    // rather than refused.
    auto byCode = parseJoinQuery("code=abcd&role=viewer&extra=1");
    ASSERT_TRUE(byCode.ok());
    EXPECT_EQ(byCode->mode, JoinMode::code);
    EXPECT_EQ(byCode->shortCode, "ABCD");
    // A viewer with a room and no code joins in link mode; the helper and notify roles name their
    // room with "ch" instead.
    auto byLink = parseJoinQuery("role=viewer&room=Ab-_0123456z");
    ASSERT_TRUE(byLink.ok());
    EXPECT_EQ(byLink->mode, JoinMode::link);
    EXPECT_EQ(parseJoinQuery("role=helper&ch=Ab-_0123456z")->role, Role::helper);
    EXPECT_EQ(parseJoinQuery("role=notify&ch=Ab-_0123456z")->channel, "Ab-_0123456z");

    // Refused in turn: an empty query, an empty or unknown role, a missing role, a host without a
    // room, rooms one character short or long, characters other than letters, digits, '-' and '_',
    // a percent escape (not decoded), a repeated parameter, a viewer with neither or both of room
    // and code, an overlong code, a helper without a channel, a too-short channel, and an
    // upper-case role.
    for (const char* bad : {"", "role=", "role=admin&room=Ab-_0123456z", "room=Ab-_0123456z",
                            "role=host", "role=host&room=Ab-_0123456", "role=host&room=Ab-_0123456zz",
                            "role=host&room=Ab+/0123456z", "role=host&room=Ab%2D0123456z",
                            "role=host&room=Ab-_0123456z&room=Ab-_0123456z", "role=viewer",
                            "role=viewer&room=Ab-_0123456z&code=ABCD", "role=viewer&code=ABCDEFGHIJKLMNOPQ",
                            "role=helper", "role=notify&ch=short", "role=HOST&room=Ab-_0123456z"}) {
        EXPECT_FALSE(parseJoinQuery(bad).ok()) << bad;
    }
    // A query that is otherwise valid is refused once padding makes it long enough, here over 600
    // characters.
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
    // Every letter of the alphabet must turn up over the draws, and the five look-alike characters
    // checked next must never turn up.
    EXPECT_EQ(seen.size(), kShortCodeAlphabet.size());
    for (char c : std::string("0O1IL")) EXPECT_EQ(seen.count(c), 0u) << c;
    // 16000 letters over 23: about 696 each; a biased draw would stray far.
    for (const auto& [c, n] : seen) EXPECT_NEAR(n, 4.0 * kDraws / 23, 150) << c;
    EXPECT_FALSE(validShortCode("abcd"));
    EXPECT_FALSE(validShortCode("ABC"));
}

TEST(Pages, MapsOnlyPlainNamesUnderTheBase) {
    // The bare base maps to index.html, and the name help maps to help.html; other names keep
    // their relative path.
    EXPECT_EQ(Pages::fileFor("/zintra/"), "index.html");
    EXPECT_EQ(Pages::fileFor("/zintra/help"), "help.html");
    EXPECT_EQ(Pages::fileFor("/zintra/assets/app-1.js"), "assets/app-1.js");
    // Refused: the root, the base without its slash, other prefixes, any dot segment or name
    // starting with a dot, empty segments, a trailing slash, percent escapes, backslashes and
    // spaces.
    for (const char* bad : {"/", "/zintra", "/other/x.js", "/zintra/../etc/passwd", "/zintra/a/../../x",
                            "/zintra/.env", "/zintra/a//b", "/zintra/a/", "/zintra/%2e%2e/x", "/zintra/a\\b",
                            "/zintra/a b"}) {
        EXPECT_FALSE(Pages::fileFor(bad).has_value()) << bad;
    }
}

TEST(Pages, ServesFilesInsideTheRootOnly) {
    namespace fs = std::filesystem;
    // The process id keeps this temporary directory apart from that of another run going on at the
    // same time.
    const fs::path dir = fs::temp_directory_path() / ("zintra-pages-" + std::to_string(::getpid()));
    fs::create_directories(dir / "root" / "assets");
    std::ofstream(dir / "root" / "assets" / "app.js") << "js";
    std::ofstream(dir / "secret.txt") << "secret";
    // leak.txt has a plain name and sits inside the root, but it links to a file outside it, and
    // the request for it below must come back not found.
    fs::create_symlink(dir / "secret.txt", dir / "root" / "leak.txt");

    const Pages pages(dir / "root");
    // The query string is dropped before mapping; fileSize is the two bytes written above.
    auto js = pages.get("/zintra/assets/app.js?v=2");
    EXPECT_EQ(js.status, boost::beast::http::status::ok);
    EXPECT_EQ(js.file.filename(), "app.js");
    EXPECT_EQ(js.fileSize, 2u);
    EXPECT_EQ(js.contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ(pages.get("/zintra/leak.txt").status, boost::beast::http::status::not_found);
    EXPECT_EQ(pages.get("/zintra/missing.js").status, boost::beast::http::status::not_found);
    // Entry pages fall back to placeholders until the real ones are built.
    EXPECT_NE(pages.get("/zintra/").body.find("<html"), std::string::npos);
    EXPECT_NE(pages.get("/zintra/help").body.find("help"), std::string::npos);
    // The base without its trailing slash is answered with a redirect to the base with it, not
    // with a file.
    EXPECT_EQ(pages.get("/zintra").location, "/zintra/");
    fs::remove_all(dir);
}

TEST(RateLimiter, RefillsOverTheMinuteAndBoundsItsTable) {
    const TimePoint t0{};
    // Three requests per minute for each key and state for at most two keys; a token comes back
    // every 60 s / 3 = 20 s, so 19 s after the bucket empties there is still none.
    RateLimiter limiter(3, 2);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("a", t0));
    EXPECT_FALSE(limiter.allow("a", t0));
    EXPECT_FALSE(limiter.allow("a", t0 + 19s));
    EXPECT_TRUE(limiter.allow("a", t0 + 20s));  // one token per 20 s
    EXPECT_TRUE(limiter.allow("b", t0 + 20s));  // keys are independent
    EXPECT_FALSE(limiter.allow("a", t0 + 20s));
    // The table holds two keys: a third source is still served, and the key
    // unseen for longest ("b", not the just refused "a") is forgotten.
    EXPECT_TRUE(limiter.allow("c", t0 + 20s));
    // "a" keeps its empty bucket rather than starting afresh after the third key arrived.
    EXPECT_FALSE(limiter.allow("a", t0 + 20s));
    // A rate of zero lets the request through instead of refusing every one.
    EXPECT_TRUE(RateLimiter(0, 1).allow("x", t0));
}

TEST(AddressLimits, KeysAndCounts) {
    using boost::asio::ip::make_address;
    // An IPv4-mapped IPv6 address shares the plain IPv4 key; IPv6 addresses are keyed by their
    // first four groups, so two hosts in one /64 count as one source and neighbouring /64s as two.
    EXPECT_EQ(addressKey(make_address("203.0.113.7")), "203.0.113.7");
    EXPECT_EQ(addressKey(make_address("::ffff:203.0.113.7")), "203.0.113.7");
    EXPECT_EQ(addressKey(make_address("2001:db8:1:2:aaaa::1")), addressKey(make_address("2001:db8:1:2:bbbb::9")));
    EXPECT_NE(addressKey(make_address("2001:db8:1:2::1")), addressKey(make_address("2001:db8:1:3::1")));

    // Three connections in all and two per key; acquire returns a handle that tests true when
    // granted and gives its slot back when reset or destroyed.
    ConnectionCounter counter(3, 2);
    auto a1 = counter.acquire("a");
    auto a2 = counter.acquire("a");
    EXPECT_TRUE(a1 && a2);
    EXPECT_FALSE(counter.acquire("a"));
    auto b1 = counter.acquire("b");
    EXPECT_TRUE(b1);
    EXPECT_FALSE(counter.acquire("c"));  // total reached
    a1.reset();
    // The handle returned here is a temporary and is released at the end of the statement, so just
    // after, the total is two: a2 and b1.
    EXPECT_TRUE(counter.acquire("a"));  // the slot gave its place back (and this one at once too)
    EXPECT_EQ(counter.total(), 2u);
}

SharedBytes bytes(const std::string& s) { return std::make_shared<const std::string>(s); }

TEST(HelpStore, KeepsNewestWithinCapsAndForgetsAfterTtl) {
    const TimePoint t0{};
    // The limits are, in order, how long a request lives, how many one channel keeps and how many
    // bytes all requests may take together.
    HelpStore store({3600s, 2, 100000});
    store.add("ch", bytes("1"), t0);
    store.add("ch", bytes("2"), t0 + 1s);
    store.add("ch", bytes("3"), t0 + 2s);
    store.add("other", bytes("x"), t0 + 3s);
    // With two kept per channel, the oldest "1" made way for "3"; requests come back oldest first,
    // and another channel's request does not count against this one.
    auto kept = store.pending("ch", t0 + 4s);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(*kept[0], "2");
    EXPECT_EQ(*kept[1], "3");
    // A request whose age has reached the TTL exactly is gone: "2", added at 1 s, is dropped at 1
    // s plus 3600 s, while "3", added at 2 s, is kept until 2 s plus 3600 s.
    EXPECT_EQ(store.pending("ch", t0 + 1s + 3600s).size(), 1u);
    EXPECT_EQ(store.pending("ch", t0 + 2s + 3600s).size(), 0u);
    EXPECT_EQ(store.pending("other", t0 + 2s + 3600s).size(), 1u);

    // The memory cap drops the oldest request of any channel.
    HelpStore small({3600s, 10, 3 * (1000 + 128)});
    // All five share one time, so eviction follows insertion order and the oldest make way; the
    // cap is sized by this test for three 1000-byte requests with 128 bytes beside each.
    for (int i = 0; i < 5; ++i) small.add("c" + std::to_string(i), bytes(std::string(1000, 'x')), t0);
    EXPECT_EQ(small.count(), 3u);
    EXPECT_LE(small.bytes(), 3u * (1000 + 128));
    EXPECT_TRUE(small.pending("c0", t0).empty());
    EXPECT_EQ(small.pending("c4", t0).size(), 1u);
}

TEST(HelpStore, OneSenderCannotPushOutAnothersRequests) {
    const TimePoint t0{};
    const std::string junk(64 << 10, 'j');
    struct Case {
        const char* what;
        // The fourth limit is how many requests one source may hold; the last case sizes the
        // memory for forty 64 KiB junk requests, so the genuine one must hold its place in a full
        // store.
        HelpStoreLimits limits;
        int junkSources;    // each sends as much as it may
        bool ownChannels;   // each junk source into a channel of its own
    };
    const Case cases[] = {
        {"one source floods a channel", {3600s, 32, 16u << 20, 8}, 1, false},
        {"four sources fill a channel", {3600s, 32, 16u << 20, 8}, 4, false},
        {"forty sources fill a channel", {3600s, 32, 16u << 20, 8}, 40, false},
        {"many sources fill the memory", {3600s, 32, 40 * ((64 << 10) + 128), 8}, 40, true},
    };
    for (const auto& c : cases) {
        HelpStore store(c.limits);
        // The genuine request comes first and from its own address, and 260 junk requests per
        // source reach far past every cap.
        ASSERT_TRUE(store.add("ch", bytes("genuine"), t0, "192.0.2.1")) << c.what;
        for (int source = 0; source < c.junkSources; ++source) {
            const std::string from = "198.51.100." + std::to_string(source);
            for (int i = 0; i < 260; ++i) store.add(c.ownChannels ? from : "ch", bytes(junk), t0, from);
        }
        const auto kept = store.pending("ch", t0);
        // Exactly one copy must survive each case, and the store must keep its byte and
        // per-channel caps however the junk was spread.
        EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const auto& r) { return *r == "genuine"; }), 1) << c.what;
        EXPECT_LE(store.bytes(), c.limits.maxBytes) << c.what;
        EXPECT_LE(kept.size(), c.limits.maxPerChannel) << c.what;
    }

    // Equal holders: a newcomer is left out rather than pushing anyone out.
    HelpStore full({3600s, 2, 1u << 20, 8});
    EXPECT_TRUE(full.add("ch", bytes("a"), t0, "a"));
    EXPECT_TRUE(full.add("ch", bytes("b"), t0, "b"));
    // add reports whether the request was kept; "a" and "b" each hold one of the two places, so
    // "c" gets none.
    EXPECT_FALSE(full.add("ch", bytes("c"), t0, "c"));
    // A source at its own cap gives up its oldest.
    HelpStore perSource({3600s, 32, 1u << 20, 2});
    // Source "s" puts one request into each of three channels; with its cap at two, it loses the
    // one in channel "1".
    for (const char* r : {"1", "2", "3"}) perSource.add(r, bytes(r), t0, "s");
    EXPECT_TRUE(perSource.pending("1", t0).empty());
    EXPECT_EQ(perSource.count(), 2u);
}

TEST(OutgoingQueue, CountsEachMessagesKeepNotJustItsPayload) {
    // Each entry is charged kEntryOverhead on top of its payload, so even empty messages fill the
    // queue.
    constexpr std::size_t kCap = 64 << 10;
    OutgoingQueue queue(kCap);
    const auto empty = bytes("");
    std::size_t accepted = 0;
    while (accepted < 1000000 && queue.push({OutgoingQueue::Kind::binary, empty, 0})) ++accepted;
    // With empty payloads the count is exactly the cap divided by the overhead: no message goes
    // uncharged.
    EXPECT_EQ(accepted, kCap / OutgoingQueue::kEntryOverhead);
    EXPECT_LE(queue.bytes(), kCap);
    // Popping frees exactly one overhead, which a payload-free ping takes; a one-byte binary then
    // needs one byte more than is left and is refused.
    queue.pop();
    EXPECT_TRUE(queue.push({OutgoingQueue::Kind::ping, nullptr, 1}));
    EXPECT_FALSE(queue.push({OutgoingQueue::Kind::binary, bytes("x"), 0}));
    queue.clear();
    EXPECT_EQ(queue.bytes(), 0u);
    // After clear, an entry whose payload plus overhead equals the cap exactly still fits: the cap
    // is inclusive.
    EXPECT_TRUE(queue.push({OutgoingQueue::Kind::binary, bytes(std::string(kCap - OutgoingQueue::kEntryOverhead, 'x')), 0}));
}

TEST(Pages, ProgramNamesAreOneSegmentOfTheExpectedShape) {
    // A name is the fixed prefix and underscore, two non-empty dot-separated parts of letters,
    // digits, '-' and '_', then .exe, all in one path segment.
    for (const char* good : {"Zintra_ABCD12345.x.exe", "Zintra_a-b_c.1-2_3.exe", "Zintra_1.2.exe"}) {
        EXPECT_TRUE(Pages::programName(good)) << good;
    }
    // Refused: an empty part, one part or three, a lowercase prefix or upper-case suffix, any
    // slash, percent escape or space, a doubled suffix, a leading parent segment and the empty
    // string.
    for (const char* bad : {"Zintra_.x.exe", "Zintra_a..exe", "Zintra_a.exe", "Zintra_a.b.c.exe", "zintra_a.b.exe",
                            "Zintra_a.b.EXE", "Zintra_a.b.exe/", "Zintra_a/b.c.exe", "Zintra_a.b%2e.exe",
                            "Zintra_a b.c.exe", "Zintra_a.b.exe.exe", "../Zintra_a.b.exe", ""}) {
        EXPECT_FALSE(Pages::programName(bad)) << bad;
    }
}

// Dereferences the parse result unchecked; the tests below call it only with queries of forms
// shown above to parse.
JoinRequest query(const std::string& text) { return *parseJoinQuery(text); }
const std::string kCodeAbcd = R"({"T":"code","Code":"ABCD"})";


TEST(Hub, ViewerMessagesReachOnlyAHostThatKnowsOfIt) {
    // The clock always returns the same instant, so nothing refills and every time-based count
    // falls within one minute.
    Hub hub(HubLimits{}, [] { return TimePoint{}; });
    auto viewer = std::make_shared<FakePeer>();
    auto host = std::make_shared<FakePeer>();
    hub.join(viewer, *parseJoinQuery("role=viewer&room=Room-A_12345"));
    // Sent while no host is there, "early" is dropped rather than held: the host's log shows only
    // "late".
    hub.onBinary(*viewer, std::make_shared<const std::string>("early"));
    hub.join(host, *parseJoinQuery("role=host&room=Room-A_12345&short=ABCD"));
    hub.onBinary(*viewer, std::make_shared<const std::string>("late"));
    hub.onBinary(*host, std::make_shared<const std::string>("down"));
    // On binding the host hears its code, then that a viewer is present by link; the viewer hears
    // it joined with no host, then that one arrived.
    EXPECT_EQ(host->log, (std::vector<std::string>{R"({"T":"code","Code":"ABCD"})", R"({"T":"peer","Mode":"link"})",
                                                   "binary late"}));
    EXPECT_EQ(viewer->log, (std::vector<std::string>{R"({"T":"joined","Room":"Room-A_12345","Host":false})",
                                                     R"({"T":"host"})", "binary down"}));
    // A second host waits for the first one's pong; messages of the waiting
    // one go nowhere, and a pong keeps the first.
    auto second = std::make_shared<FakePeer>();
    // The room has a live host, so this join starts a probe of it; until it is answered, the
    // newcomer is neither bound nor closed.
    hub.join(second, *parseJoinQuery("role=host&room=Room-A_12345"));
    hub.onBinary(*second, std::make_shared<const std::string>("ignored"));
    // answer(true) is the first host's pong: it keeps the room, and the waiting host is refused
    // with 4009.
    host->answer(true);
    EXPECT_EQ(second->log, (std::vector<std::string>{"close 4009 room in use"}));
    hub.leave(*second);
    hub.leave(*host);
    hub.leave(*viewer);
    EXPECT_EQ(hub.stats().rooms, 1u);  // lingers with its code
    EXPECT_EQ(hub.stats().codes, 1u);
    // A session settles its open probes when it ends; this fake never ends,
    // and the probe's answer holds the peer (LeakSanitizer would report it).
    host->pendingProbe = nullptr;
}

TEST(Hub, LateLeaveOfAReplacedViewerLeavesTheNewerRoomAlone) {
    Hub hub(HubLimits{}, [] { return TimePoint{}; });
    auto v1 = std::make_shared<FakePeer>();
    auto v2 = std::make_shared<FakePeer>();
    auto host = std::make_shared<FakePeer>();
    auto v3 = std::make_shared<FakePeer>();
    hub.join(v1, *parseJoinQuery("role=viewer&room=Room-A_12345"));
    hub.join(v2, *parseJoinQuery("role=viewer&room=Room-A_12345"));
    // v2's join probes v1; answering false means no pong came, so v2 takes the place and v1 is
    // sent a close while still connected.
    v1->answer(false);  // v1 is silent: v2 takes its place, v1 is told to go but does not yet
    EXPECT_EQ(v1->log.back(), "close 4001 replaced by another viewer");
    hub.leave(*v2);
    hub.join(host, *parseJoinQuery("role=host&room=Room-A_12345&short=ABCD"));
    // v1's leave arrives only after v2 left and a host bound the room; it must not be taken as the
    // current viewer's leave and tear down the newer room.
    hub.leave(*v1);
    EXPECT_NO_THROW(hub.join(v3, *parseJoinQuery("role=viewer&code=ABCD")));
    // The code still reaches the room and v3 is told a host is present, so the late leave changed
    // nothing.
    EXPECT_EQ(v3->log, (std::vector<std::string>{R"({"T":"joined","Room":"Room-A_12345","Host":true})"}));
    EXPECT_EQ(hub.stats().rooms, 1u);
}

TEST(Hub, HostsAskingForABoundRoomAllWaitForTheOneProbe) {
    Hub hub(HubLimits{}, [] { return TimePoint{}; });
    auto live = std::make_shared<FakePeer>();
    hub.join(live, query("role=host&room=Room-A_12345&short=ABCD"), "10.0.0.1");
    // A prober binds and leaves at once, then binds again, with a third one
    // alongside: none of it asks the live host a second question, and none
    // of it is answered before that one answer.
    auto probe1 = std::make_shared<FakePeer>();
    // probe1's join asks the live host one question, and probe1 leaves before the answer.
    hub.join(probe1, query("role=host&room=Room-A_12345"), "10.0.0.9");
    hub.leave(*probe1);
    auto probe2 = std::make_shared<FakePeer>();
    auto probe3 = std::make_shared<FakePeer>();
    hub.join(probe2, query("role=host&room=Room-A_12345"), "10.0.0.9");
    hub.join(probe3, query("role=host&room=Room-A_12345"), "10.0.0.8");
    // The later waiters share that one probe, and none is sent anything until it is answered.
    EXPECT_EQ(live->probes, 1);
    EXPECT_TRUE(probe2->log.empty());
    live->answer(true);
    for (auto* refused : {probe2.get(), probe3.get()}) {
        EXPECT_EQ(refused->log, (std::vector<std::string>{"close 4009 room in use"}));
    }
    EXPECT_EQ(live->log, (std::vector<std::string>{kCodeAbcd}));

    // A host that stays silent is replaced by the newest waiting one.
    auto older = std::make_shared<FakePeer>();
    auto newer = std::make_shared<FakePeer>();
    hub.join(older, query("role=host&room=Room-A_12345"), "10.0.0.9");
    hub.join(newer, query("role=host&room=Room-A_12345"), "10.0.0.9");
    // A silent answer aborts the live host; of the two waiting, the newest takes the room with its
    // code and the older is refused.
    live->answer(false);
    EXPECT_EQ(live->log.back(), "abort");
    EXPECT_EQ(older->log, (std::vector<std::string>{"close 4009 room in use"}));
    EXPECT_EQ(newer->log, (std::vector<std::string>{kCodeAbcd}));

    // The address that first bound the room takes it back from one elsewhere
    // without a probe; from elsewhere, the taker is probed as any host is.
    auto returning = std::make_shared<FakePeer>();
    hub.join(returning, query("role=host&room=Room-A_12345"), "10.0.0.1");
    EXPECT_EQ(newer->log.back(), "close 4009 room in use");
    EXPECT_EQ(newer->probes, 0);
    EXPECT_EQ(returning->log, (std::vector<std::string>{kCodeAbcd}));
    auto again = std::make_shared<FakePeer>();
    // From any other address the taker is probed as usual, and the returning host's pong keeps it.
    hub.join(again, query("role=host&room=Room-A_12345"), "10.0.0.9");
    returning->answer(true);
    EXPECT_EQ(again->log, (std::vector<std::string>{"close 4009 room in use"}));
    for (auto* p : {probe2.get(), probe3.get(), older.get(), newer.get(), again.get(), returning.get(), live.get()}) {
        hub.leave(*p);
    }
    EXPECT_EQ(hub.stats().codes, 1u);
}

TEST(Hub, ViewerThatAnswersKeepsItsPlaceAndJoinsByLinkAreLimitedPerRoom) {
    HubLimits limits;
    // Joins into one room, by code or by link, count together against this limit of three a
    // minute.
    limits.codeJoinsPerRoomPerMinute = 3;
    Hub hub(limits, [] { return TimePoint{}; });
    auto host = std::make_shared<FakePeer>();
    hub.join(host, query("role=host&room=Room-A_12345&short=ABCD"));
    auto viewer = std::make_shared<FakePeer>();
    hub.join(viewer, query("role=viewer&code=ABCD"));
    auto newcomer = std::make_shared<FakePeer>();
    // A second viewer by link does not take the place at once: the hub first asks the present
    // viewer, as the later refusal shows.
    hub.join(newcomer, query("role=viewer&room=Room-A_12345"));
    auto third = std::make_shared<FakePeer>();
    // A further join while that question is open is refused at once rather than queued.
    hub.join(third, query("role=viewer&room=Room-A_12345"));  // while the question is open
    EXPECT_EQ(third->log, (std::vector<std::string>{"close 4409 room has a viewer"}));
    // The viewer's pong keeps its place, so the waiting newcomer is refused and the host hears of
    // only the one peer by code.
    viewer->answer(true);
    EXPECT_EQ(newcomer->log, (std::vector<std::string>{"close 4409 room has a viewer"}));
    EXPECT_EQ(host->log, (std::vector<std::string>{kCodeAbcd, R"({"T":"peer","Mode":"code"})"}));
    // Three joins this minute, by code and link together: a fourth by link is refused.
    auto fourth = std::make_shared<FakePeer>();
    // The code join and both link joins made three this minute, though two were refused, so this
    // one is refused as too many attempts.
    hub.join(fourth, query("role=viewer&room=Room-A_12345"));
    EXPECT_EQ(fourth->log, (std::vector<std::string>{"close 4429 too many attempts"}));
}

TEST(Hub, HostMessagesAfterItsViewerLeftWaitForItsPong) {
    Hub hub(HubLimits{}, [] { return TimePoint{}; });
    auto host = std::make_shared<FakePeer>();
    hub.join(host, query("role=host&room=Room-A_12345&short=ABCD"));
    auto first = std::make_shared<FakePeer>();
    hub.join(first, query("role=viewer&room=Room-A_12345"));
    // The viewer's leave sends the host the gone notice and then one probe, in that order.
    hub.leave(*first);
    EXPECT_EQ(host->log.back(), R"({"T":"gone"})");
    ASSERT_EQ(host->probes, 1);  // the ping goes after the news
    auto next = std::make_shared<FakePeer>();
    hub.join(next, query("role=viewer&room=Room-A_12345"));
    // Sent before the host's pong, this message was meant for the viewer that left and must not
    // reach the next one.
    hub.onBinary(*host, std::make_shared<const std::string>("meant for the first"));
    host->answer(true);
    hub.onBinary(*host, std::make_shared<const std::string>("for the next"));
    // Only the message sent after the pong reaches the new viewer.
    EXPECT_EQ(next->log, (std::vector<std::string>{R"({"T":"joined","Room":"Room-A_12345","Host":true})",
                                                   "binary for the next"}));
}

TEST(Hub, ViewersByLinkCannotFillTheRelayForHosts) {
    HubLimits limits;
    // With four rooms allowed, viewers joining by link open at most three, leaving the last for a
    // host.
    limits.maxRooms = 4;
    Hub hub(limits, [] { return TimePoint{}; });
    std::vector<std::shared_ptr<FakePeer>> peers;
    const auto join = [&](const std::string& q) {
        peers.push_back(std::make_shared<FakePeer>());
        hub.join(peers.back(), query(q));
        // front() is the first thing the peer was sent: the refusal if refused, otherwise its
        // first message.
        return peers.back()->log.front();
    };
    for (const char* room : {"Room-1_12345", "Room-2_12345", "Room-3_12345"}) {
        EXPECT_NE(join(std::string("role=viewer&room=") + room), "close 4503 relay full") << room;
    }
    EXPECT_EQ(join("role=viewer&room=Room-4_12345"), "close 4503 relay full");
    // A host with a code still takes the fourth room; after that all four exist and another host
    // is refused too.
    EXPECT_EQ(join("role=host&room=Room-4_12345&short=ABCD"), kCodeAbcd);
    EXPECT_EQ(join("role=host&room=Room-5_12345"), "close 4503 relay full");
}

// A bridge request is taken once. Its nonce is forgotten once its stamp has
// left the window, which must not let it in again when the receiver's clock
// is set back into the window.
TEST(BridgeGate, TakesARequestOnceAlsoWhenTheClockIsSetBack) {
    BridgeGate gate;
    const std::string secret(64, 'a');
    const std::string target = "/zintra/bridge?role=viewer&room=Room-A_12345";
    const std::string source = "192.0.2.1";
    const long long t = 1'700'000'000'000;
    // The signature covers the secret, target, source address and millisecond stamp; admit checks
    // them against the current time given last.
    const auto first = signBridgeRequest(secret, target, source, t);
    EXPECT_TRUE(gate.admit(secret, first, target, source, t));
    EXPECT_FALSE(gate.admit(secret, first, target, source, t));
    // The source is signed, so the same request from another address is refused.
    EXPECT_FALSE(gate.admit(secret, first, target, "192.0.2.2", t));
    EXPECT_FALSE(gate.admit(secret, signBridgeRequest("another secret", target, source, t), target,
                            source, t + 1));

    // 40 s on, the first nonce is forgotten; then the clock goes back 30 s.
    EXPECT_TRUE(gate.admit(secret, signBridgeRequest(secret, target, source, t + 40'000), target,
                           source, t + 40'000));
    // The first nonce is forgotten by now, yet with the clock set back the first request is still
    // refused, while a newly signed one at that time is admitted.
    EXPECT_FALSE(gate.admit(secret, first, target, source, t + 10'000));
    EXPECT_TRUE(gate.admit(secret, signBridgeRequest(secret, target, source, t + 10'000), target,
                           source, t + 10'000));
}

TEST(CommandLine, FlagsDefaultsAndErrors) {
    auto defaults = parseCommandLine({});
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults->config.address, "127.0.0.1");
    EXPECT_EQ(defaults->config.port, 8080);
    EXPECT_EQ(defaults->config.maxMessage, 1u << 20);

    // A flag's value may follow as the next argument or after '='.
    auto set = parseCommandLine({"--listen", "0.0.0.0:443", "--code-lookups-per-minute=30", "--help-ttl", "60",
                                 "--host-probe-ms", "500", "--pages", "/srv/pages"});
    ASSERT_TRUE(set.ok()) << set.message();
    EXPECT_EQ(set->config.address, "0.0.0.0");
    EXPECT_EQ(set->config.port, 443);
    EXPECT_EQ(set->config.codeLookupsPerMinute, 30u);
    EXPECT_EQ(set->config.hub.help.ttl, 60s);
    EXPECT_EQ(set->config.hub.hostProbe, 500ms);
    EXPECT_EQ(set->config.pagesDir, "/srv/pages");
    // A bare positional address is refused; --listen takes a bracketed IPv6 address and stores it
    // without brackets.
    EXPECT_EQ(parseCommandLine({"[::1]:80"}).ok(), false);
    EXPECT_EQ(parseCommandLine({"--listen", "[::1]:80"})->config.address, "::1");
    EXPECT_TRUE(parseCommandLine({"--help"})->help);

    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--nope", "1"}, {"--threads"}, {"--threads", "-1"}, {"--threads", "x"},
                                               {"--listen", "8080"}, {"--listen", "a:99999"}, {"--tls-cert", "c.pem"},
                                               {"--max-message", "10"}}) {
        // Refused: an unknown flag, a missing, negative or non-numeric value, an address without a
        // host or with a port above 65535, a TLS certificate given alone, and a message limit of
        // 10.
        EXPECT_FALSE(parseCommandLine(bad).ok()) << bad[0];
    }
    EXPECT_NE(usage().find("--code-lookups-per-minute"), std::string::npos);

    EXPECT_FALSE(defaults->config.redis.has_value());
    auto shared = parseCommandLine({"--redis", "redis://:pw@127.0.0.1:6390/2"});
    ASSERT_TRUE(shared.ok()) << shared.message();
    EXPECT_EQ(shared->config.redis, (RedisEndpoint{"127.0.0.1", 6390, "pw", 2, false}));
    // TLS, with a CA file in either order; a CA file means nothing to a
    // plain Redis, so it is refused there.
    const auto tls = parseCommandLine({"--redis-ca", "/etc/ca.pem", "--redis", "rediss://h:6380"});
    ASSERT_TRUE(tls.ok()) << tls.message();
    EXPECT_TRUE(tls->config.redis->tls);
    EXPECT_EQ(tls->config.redisCa, "/etc/ca.pem");
    EXPECT_TRUE(parseCommandLine({"--redis", "rediss://h:6380"}).ok());
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--redis-ca", "/etc/ca.pem"}, {"--redis", "redis://h:6379", "--redis-ca", "/etc/ca.pem"}}) {
        EXPECT_FALSE(parseCommandLine(bad).ok()) << bad.back();
    }
    EXPECT_NE(usage().find("--redis-ca"), std::string::npos);
    EXPECT_FALSE(parseCommandLine({"--redis", "http://h:1"}).ok());
}

TEST(CommandLine, AClusterListenerTakesTheAdvertisedAddressUnlessOneIsGiven) {
    struct Case {
        std::vector<std::string> flags;
        std::uint16_t boundPort;  // the cluster listener's when there is one
        std::string advertised;
    };
    // Without --cluster-listen the listen address is advertised with the port passed as bound;
    // port 0 there is replaced by the bound port, brackets kept; --advertise wins over both.
    const std::vector<std::string> shared{"--redis", "redis://127.0.0.1:6379", "--listen", "0.0.0.0:443"};
    for (const auto& [flags, boundPort, advertised] : std::vector<Case>{
             {{}, 443, "0.0.0.0:443"},
             {{"--cluster-listen", "10.0.0.5:7443"}, 7443, "10.0.0.5:7443"},
             {{"--cluster-listen", "[fd00::5]:0"}, 40001, "[fd00::5]:40001"},
             {{"--cluster-listen", "10.0.0.5:7443", "--advertise", "relay-1.internal:7443"}, 7443,
              "relay-1.internal:7443"}}) {
        auto all = shared;
        all.insert(all.end(), flags.begin(), flags.end());
        const auto parsed = parseCommandLine(all);
        ASSERT_TRUE(parsed.ok()) << parsed.message();
        EXPECT_EQ(advertisedAddress(parsed->config, boundPort), advertised);
    }
    EXPECT_FALSE(parseCommandLine({})->config.clusterListen.has_value());
    // A cluster listener needs --redis, and a bare port is not an address.
    EXPECT_FALSE(parseCommandLine({"--cluster-listen", "127.0.0.1:7443"}).ok()) << "a cluster needs --redis";
    EXPECT_FALSE(parseCommandLine({"--redis", "redis://h:1", "--cluster-listen", "7443"}).ok());
    EXPECT_NE(usage().find("--cluster-listen"), std::string::npos);
}

// The cluster listener's places for connections yet to prove themselves:
// the oldest goes first, each exactly once, and a place given back is free.
TEST(UnprovenPool, ANewcomerToAFullPoolPushesOutTheOldest) {
    // Three places; admit takes the callback to run if its place is taken away and returns a
    // ticket holding the place.
    UnprovenPool pool(3);
    std::vector<int> evicted;
    std::vector<UnprovenPool::Ticket> tickets;
    for (int i = 0; i < 3; ++i) tickets.push_back(pool.admit([&evicted, i] { evicted.push_back(i); }));
    EXPECT_TRUE(evicted.empty());
    // This callback reads the pool's size from inside, which only works if the pool does not hold
    // its lock while calling it.
    tickets.push_back(pool.admit([&evicted, &pool] {
        evicted.push_back(3);
        EXPECT_EQ(pool.size(), 3u);  // called outside the pool's lock
    }));
    // The fourth admit pushes out the first, and only that callback runs.
    EXPECT_EQ(evicted, std::vector<int>{0});
    // release returns true only for a ticket whose place is still held, and only the first time;
    // tickets 1 and 3 are left.
    EXPECT_FALSE(tickets[0].release()) << "pushed out already";
    EXPECT_TRUE(tickets[2].release()) << "still held: proven in time";
    EXPECT_FALSE(tickets[2].release());
    EXPECT_EQ(pool.size(), 2u);

    // A place given back (released or dropped) is free for the next one.
    tickets.push_back(pool.admit([&evicted] { evicted.push_back(4); }));
    EXPECT_EQ(evicted, std::vector<int>{0});
    // Replacing ticket 1 with an empty ticket drops it, freeing its place without a callback.
    tickets[1] = UnprovenPool::Ticket();
    EXPECT_EQ(pool.size(), 2u);
    tickets.push_back(pool.admit([&evicted] { evicted.push_back(5); }));
    tickets.push_back(pool.admit([&evicted] { evicted.push_back(6); }));
    // Tickets 3, 4 and 5 fill the pool, so admitting 6 pushes out 3, the oldest left.
    EXPECT_EQ(evicted, (std::vector<int>{0, 3}));
    EXPECT_EQ(pool.size(), 3u);
}

TEST(RedisUrl, ReadsHostPortPasswordAndDatabase) {
    struct Case {
        const char* url;
        RedisEndpoint want;
    };
    for (const auto& [url, want] : std::vector<Case>{
             {"redis://127.0.0.1:6379", {"127.0.0.1", 6379, "", 0, false}},
             {"redis://redis.internal:7000/15", {"redis.internal", 7000, "", 15, false}},
             {"redis://:s3cret@10.0.0.2:6379/1", {"10.0.0.2", 6379, "s3cret", 1, false}},
             {"redis://:a%3Ab%40c%2F@h:1", {"h", 1, "a:b@c/", 0, false}},
             {"redis://:p@ss@h:1", {"h", 1, "p@ss", 0, false}},
             {"redis://[::1]:6379", {"::1", 6379, "", 0, false}},
             {"rediss://:pw@h:6380", {"h", 6380, "pw", 0, true}},
         }) {
        // Escapes in the password are decoded and the last '@' ends it, so "p@ss" keeps its inner
        // '@'; an IPv6 host is written in brackets and stored without them.
        auto got = parseRedisUrl(url);
        ASSERT_TRUE(got.ok()) << url << ": " << got.message();
        EXPECT_EQ(*got, want) << url;
    }
    for (const char* bad : {"", "redis://", "redis://h", "redis://h:", "redis://h:0", "redis://h:65536",
                            "redis://h:x", "redis://:6379", "redis://::1:6379", "redis://user:pw@h:1",
                            "redis://:@h:1", "redis://:%zz@h:1", "redis://:%4@h:1", "redis://h:1/x",
                            "redis://h:1/", "tcp://h:1", "redis://h:1?db=2", "REDIS://h:1"}) {
        // Refused: a missing host or port, a port outside 1 to 65535 or not a number, an
        // unbracketed IPv6 host, a user name, an empty password, malformed escapes, an empty or
        // non-numeric database, another scheme, a query string and an upper-case scheme.
        EXPECT_FALSE(parseRedisUrl(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace zintra::relay
