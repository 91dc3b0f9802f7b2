// A bounded soak of running zintra-relay instances: many rooms, each a host
// that comes and goes and a stream of viewers (by link and by code) that
// join, exchange numbered messages both ways and leave, for a fixed time.
// Every message carries its room, its direction and its number, so a lost,
// duplicated, reordered or corrupted message is seen at the receiving end.
// The relays' memory and descriptors are sampled from /proc while it runs.
//
//   relay_soak --relay 127.0.0.1:PORT [--relay ...] --pid PID [--pid ...]
//              [--rooms N] [--seconds S] [--seed N] [--max-size BYTES]
//
// Prints one progress line every --every seconds, then "name: value" lines;
// the exit status is 1 when anything went wrong.

#include <utility>  // before Asio: its awaitable uses std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "descriptor_limit.hpp"
#include "util/json_read.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;
using Ws = websocket::stream<beast::tcp_stream>;

struct Options {
    std::vector<tcp::endpoint> relays;
    std::vector<long> pids;
    int rooms = 200;
    double seconds = 60;
    double every = 10;
    std::uint64_t seed = 1;
    std::size_t maxSize = 16 * 1024;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void expect(bool ok, const std::string& what) {
    if (!ok) throw Failure(what);
}

struct Totals {
    long long rounds = 0;
    long long messages = 0;
    long long bytes = 0;
    long long hostBinds = 0;
    long long viewerJoins = 0;
    std::map<std::string, long long> faults;  // what went wrong, counted
    long long faultCount() const {
        long long n = 0;
        for (const auto& [what, count] : faults) n += count;
        return n;
    }
};

struct Sample {
    long rssKb = 0;
    long fds = 0;
};

Sample sample(const std::vector<long>& pids) {
    Sample s;
    for (long pid : pids) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) s.rssKb += std::atol(line.c_str() + 6);
        }
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            ++s.fds;
        }
    }
    return s;
}

// Twelve URL-safe characters naming room n.
std::string roomId(int n) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string id = "soak";
    for (int i = 0; i < 8; ++i) {
        id.push_back(alphabet[n % 64]);
        n /= 64;
    }
    return id;
}

// A message: room index, direction, number, then filler derived from them.
std::string makeMessage(int room, char direction, std::uint32_t number, std::size_t size) {
    std::string m(std::max<std::size_t>(size, 9), '\0');
    const std::uint32_t r = static_cast<std::uint32_t>(room);
    for (int i = 0; i < 4; ++i) m[i] = static_cast<char>(r >> (8 * i));
    m[4] = direction;
    for (int i = 0; i < 4; ++i) m[5 + i] = static_cast<char>(number >> (8 * i));
    for (std::size_t i = 9; i < m.size(); ++i) m[i] = static_cast<char>((i * 31 + number * 7 + r) & 0xFF);
    return m;
}

class Soak;


// One direction of a room's messages: the step's name and the messages'
// direction mark, and the words for a receiver that got the wrong thing.
struct Leg {
    const char* step;
    char direction;
    const char* gotText;
    const char* gotOther;
};
constexpr Leg kToHost{"viewer to host", 'u', "host got text instead of the viewer's message",
                      "host got a lost, reordered or changed message"};
constexpr Leg kToViewer{"host to viewer", 'd', "viewer got text instead of the host's message",
                        "viewer got a lost, reordered or changed message"};

// One room's life: a host binds (keeping its short code across reconnects),
// viewers come one after another, and now and then the host drops out.
class RoomAgent {
public:
    RoomAgent(Soak& soak, int index, std::uint64_t seed);
    awaitable<void> run();
    // Breaks whatever the agent waits for once a step overruns.
    void watch(Clock::time_point now);

private:
    // Parameters by value and no temporaries inside co_await expressions:
    // GCC 12 destroys such temporaries twice in coroutines.
    awaitable<void> connect(Ws& ws, std::string query);
    awaitable<zintra::util::JsonObject> readText(Ws& ws, const char* step);
    awaitable<void> exchange(int count);
    awaitable<void> pass(Ws& from, Ws& to, Leg leg, std::uint32_t& number, std::size_t size);
    awaitable<void> pause(std::chrono::milliseconds d);
    void step(const char* name);
    void dropSockets();
    const tcp::endpoint& anyRelay();

    Soak& soak_;
    const int index_;
    const std::string room_;
    std::mt19937_64 rng_;
    std::string code_;
    std::unique_ptr<Ws> host_;
    std::unique_ptr<Ws> viewer_;
    std::uint32_t toHost_ = 0;    // next number the host expects
    std::uint32_t toViewer_ = 0;  // next number the viewer expects
    const char* step_ = "start";
    Clock::time_point deadline_ = Clock::time_point::max();
    bool overran_ = false;
};

class Soak {
public:
    Soak(asio::io_context& io, Options options) : io_(io), options_(std::move(options)) {}

    asio::io_context& io() { return io_; }
    const Options& options() const { return options_; }
    Totals& totals() { return totals_; }
    bool running() const { return Clock::now() < end_; }

    int run() {
        start_ = Clock::now();
        end_ = start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.seconds));
        std::mt19937_64 seeds(options_.seed);
        for (int i = 0; i < options_.rooms; ++i) {
            agents_.push_back(std::make_unique<RoomAgent>(*this, i, seeds()));
        }
        int live = 0;
        for (auto& agent : agents_) {
            ++live;
            asio::co_spawn(io_, agent->run(), [this, &live](std::exception_ptr e) {
                --live;
                if (!e) return;
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    ++totals_.faults[std::string("agent ended by ") + x.what()];
                }
            });
        }
        asio::co_spawn(io_, report(live), asio::detached);
        asio::co_spawn(io_, watchdog(live), asio::detached);
        // Bounded: every step has a deadline, and past the end nothing new starts.
        const auto hardEnd = end_ + std::chrono::seconds(60);
        while (live > 0 && Clock::now() < hardEnd) io_.run_for(std::chrono::milliseconds(100));
        if (live > 0) totals_.faults["agents still running at the hard end"] += live;
        // Let the relays notice the last closes before the final reading.
        io_.run_for(std::chrono::seconds(3));
        const Sample last = sample(options_.pids);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();

        for (const auto& [what, count] : totals_.faults) std::printf("fault: %s x%lld\n", what.c_str(), count);
        std::printf("soak_seconds: %.0f\n", elapsed);
        std::printf("soak_rooms: %d\n", options_.rooms);
        std::printf("soak_instances: %zu\n", options_.relays.size());
        std::printf("soak_rounds: %lld\n", totals_.rounds);
        std::printf("soak_host_binds: %lld\n", totals_.hostBinds);
        std::printf("soak_viewer_joins: %lld\n", totals_.viewerJoins);
        std::printf("soak_messages: %lld\n", totals_.messages);
        std::printf("soak_mbytes: %.1f\n", static_cast<double>(totals_.bytes) / 1e6);
        std::printf("soak_faults: %lld\n", totals_.faultCount());
        std::printf("soak_relay_rss_kb_warm: %ld\n", warm_.rssKb);
        std::printf("soak_relay_rss_kb_busy_last: %ld\n", busyLast_.rssKb);
        std::printf("soak_relay_rss_kb_end: %ld\n", last.rssKb);
        std::printf("soak_relay_fds_start: %ld\n", first_.fds);
        std::printf("soak_relay_fds_end: %ld\n", last.fds);
        // The relays must be back where they started once every client left.
        const bool leak = last.fds > first_.fds + 4;
        if (leak) std::printf("fault: relay descriptors %ld at the end, %ld at the start\n", last.fds, first_.fds);
        return totals_.faultCount() == 0 && !leak ? 0 : 1;
    }

private:
    awaitable<void> report(const int& live) {
        first_ = sample(options_.pids);
        asio::steady_timer timer(io_);
        const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.every));
        bool warmTaken = false;
        for (auto next = start_ + every; live > 0; next += every) {
            timer.expires_at(next);
            co_await timer.async_wait(use_awaitable);
            const Clock::time_point now = Clock::now();
            const Sample s = sample(options_.pids);
            if (running()) {
                if (!warmTaken) warm_ = s;
                warmTaken = true;
                busyLast_ = s;
            }
            std::printf("t=%4.0fs rooms=%d rounds=%lld messages=%lld faults=%lld relay_rss_kb=%ld relay_fds=%ld\n",
                        std::chrono::duration<double>(now - start_).count(), live, totals_.rounds, totals_.messages,
                        totals_.faultCount(), s.rssKb, s.fds);
            std::fflush(stdout);
        }
    }

    // Once a second: a step that overran its deadline is broken off.
    awaitable<void> watchdog(const int& live) {
        asio::steady_timer timer(io_);
        while (live > 0) {
            timer.expires_after(std::chrono::seconds(1));
            co_await timer.async_wait(use_awaitable);
            const Clock::time_point now = Clock::now();
            for (auto& agent : agents_) agent->watch(now);
        }
    }

    asio::io_context& io_;
    const Options options_;
    Totals totals_;
    std::vector<std::unique_ptr<RoomAgent>> agents_;
    Clock::time_point start_{}, end_{};
    Sample first_, warm_, busyLast_;
};


RoomAgent::RoomAgent(Soak& soak, int index, std::uint64_t seed)
    : soak_(soak), index_(index), room_(roomId(index)), rng_(seed) {}

const tcp::endpoint& RoomAgent::anyRelay() {
    const auto& relays = soak_.options().relays;
    return relays[std::uniform_int_distribution<std::size_t>(0, relays.size() - 1)(rng_)];
}

// Every step must finish within its deadline; a message the relay lost
// shows as a step that never ends.
void RoomAgent::step(const char* name) {
    step_ = name;
    deadline_ = Clock::now() + std::chrono::seconds(20);
}

void RoomAgent::watch(Clock::time_point now) {
    if (now <= deadline_ || overran_) return;
    overran_ = true;
    dropSockets();
}

void RoomAgent::dropSockets() {
    for (Ws* ws : {host_.get(), viewer_.get()}) {
        if (!ws) continue;
        beast::error_code ignored;
        beast::get_lowest_layer(*ws).socket().close(ignored);
    }
}

awaitable<void> RoomAgent::connect(Ws& ws, std::string query) {
    const tcp::endpoint relay = anyRelay();
    co_await beast::get_lowest_layer(ws).async_connect(relay, use_awaitable);
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    ws.binary(true);
    const std::string hostHeader = relay.address().to_string() + ":" + std::to_string(relay.port());
    const std::string target = "/zintra/ws?" + query;
    co_await ws.async_handshake(hostHeader, target, use_awaitable);
}

awaitable<zintra::util::JsonObject> RoomAgent::readText(Ws& ws, const char* what) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, use_awaitable);
    expect(ws.got_text(), std::string("binary message where text was due: ") + what);
    co_return zintra::util::JsonObject::parse(beast::buffers_to_string(buffer.data()));
}

awaitable<void> RoomAgent::pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(soak_.io(), d);
    co_await timer.async_wait(use_awaitable);
}

// count messages viewer → host, each answered host → viewer, checked on arrival.
awaitable<void> RoomAgent::exchange(int count) {
    std::uniform_int_distribution<std::size_t> sizes(9, soak_.options().maxSize);
    Totals& totals = soak_.totals();
    for (int i = 0; i < count; ++i) {
        const std::size_t up = sizes(rng_);
        co_await pass(*viewer_, *host_, kToHost, toHost_, up);
        const std::size_t down = sizes(rng_);
        co_await pass(*host_, *viewer_, kToViewer, toViewer_, down);
        totals.messages += 2;
        totals.bytes += static_cast<long long>(up + down);
    }
}

// The next numbered message of `leg`, `size` bytes long, checked on arrival.
awaitable<void> RoomAgent::pass(Ws& from, Ws& to, Leg leg, std::uint32_t& number, std::size_t size) {
    step(leg.step);
    const std::string message = makeMessage(index_, leg.direction, number, size);
    co_await from.async_write(asio::buffer(message), use_awaitable);
    beast::flat_buffer in;
    co_await to.async_read(in, use_awaitable);
    expect(!to.got_text(), leg.gotText);
    expect(beast::buffers_to_string(in.data()) == message, leg.gotOther);
    ++number;
}

awaitable<void> RoomAgent::run() {
    Totals& totals = soak_.totals();
    auto& io = soak_.io();
    // Rooms start spread over the first seconds, not all at once.
    co_await pause(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 3000)(rng_)));
    while (soak_.running()) {
        try {
            overran_ = false;
            step("host binds");
            host_ = std::make_unique<Ws>(io);
            std::string hostQuery = "role=host&room=" + room_ + (code_.empty() ? "" : "&short=" + code_);
            co_await connect(*host_, std::move(hostQuery));
            const auto bound = co_await readText(*host_, "code");
            expect(bound.text("T") == "code", "host's first message is not its code");
            const std::string code = bound.text("Code");
            expect(code_.empty() || code == code_, "a reconnecting host lost its short code");
            code_ = code;
            ++totals.hostBinds;

            // Viewers one after another until the host drops out.
            bool hostStays = true;
            while (hostStays && soak_.running()) {
                step("viewer joins");
                const bool byCode = rng_() % 2 == 0;
                viewer_ = std::make_unique<Ws>(io);
                std::string viewerQuery = byCode ? "role=viewer&code=" + code_ : "role=viewer&room=" + room_;
                co_await connect(*viewer_, std::move(viewerQuery));
                const auto joined = co_await readText(*viewer_, "joined");
                expect(joined.text("T") == "joined" && joined.boolean("Host"), "viewer not told it joined a hosted room");
                expect(joined.text("Room") == room_, "viewer told another room");
                const auto peer = co_await readText(*host_, "peer");
                expect(peer.text("T") == "peer" && peer.text("Mode") == (byCode ? "code" : "link"),
                       "host not told of its viewer with the right mode");
                ++totals.viewerJoins;
                toHost_ = toViewer_ = 0;

                co_await exchange(std::uniform_int_distribution<int>(1, 24)(rng_));
                ++totals.rounds;

                // Mostly the viewer goes and the host stays for the next
                // one; one time in eight the host drops out.
                switch (rng_() % 8) {
                default: {  // the viewer leaves properly, or its connection just ends
                    step("viewer leaves");
                    if (rng_() % 2 == 0) {
                        co_await viewer_->async_close(websocket::close_code::normal, use_awaitable);
                    } else {
                        beast::get_lowest_layer(*viewer_).socket().close();
                    }
                    const auto gone = co_await readText(*host_, "gone");
                    expect(gone.text("T") == "gone", "host not told its viewer left");
                    viewer_.reset();
                    // The host sits idle a moment before the next viewer.
                    co_await pause(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 200)(rng_)));
                    break;
                }
                case 0: {  // the host drops out; its viewer hears of it
                    step("host drops");
                    beast::get_lowest_layer(*host_).socket().close();
                    const auto gone = co_await readText(*viewer_, "gone");
                    expect(gone.text("T") == "gone", "viewer not told its host left");
                    co_await viewer_->async_close(websocket::close_code::normal, use_awaitable);
                    viewer_.reset();
                    host_.reset();
                    hostStays = false;
                    // A host comes back after its pause.
                    co_await pause(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 2500)(rng_)));
                    break;
                }
                }
            }
            if (host_) {
                step("host leaves");
                co_await host_->async_close(websocket::close_code::normal, use_awaitable);
            }
        } catch (const Failure& f) {
            ++totals.faults[f.what()];
        } catch (const std::exception& e) {
            ++totals.faults[std::string(overran_ ? "step overran: " : "connection failed: ") + step_];
        }
        deadline_ = Clock::time_point::max();
        dropSockets();
        host_.reset();
        viewer_.reset();
        if (overran_) co_await pause(std::chrono::seconds(1));
    }
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--relay") {
            const auto colon = value.rfind(':');
            if (colon == std::string::npos) throw std::invalid_argument("--relay wants HOST:PORT");
            o.relays.emplace_back(asio::ip::make_address(value.substr(0, colon)),
                                  static_cast<std::uint16_t>(std::stoi(value.substr(colon + 1))));
        } else if (flag == "--pid") {
            o.pids.push_back(std::stol(value));
        } else if (flag == "--rooms") {
            o.rooms = std::clamp(std::stoi(value), 1, 20000);
        } else if (flag == "--seconds") {
            o.seconds = std::clamp(std::stod(value), 1.0, 3600.0);
        } else if (flag == "--every") {
            o.every = std::clamp(std::stod(value), 1.0, 600.0);
        } else if (flag == "--seed") {
            o.seed = std::stoull(value);
        } else if (flag == "--max-size") {
            o.maxSize = std::clamp<std::size_t>(std::stoul(value), 9, 512 * 1024);
        } else {
            throw std::invalid_argument("unknown flag " + flag);
        }
    }
    if (o.relays.empty()) throw std::invalid_argument("at least one --relay HOST:PORT");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "relay_soak: %s\n", e.what());
        return 2;
    }
    // Two connections per room, and slack.
    zintra::testing::raiseDescriptorLimit(static_cast<rlim_t>(options.rooms) * 2 + 256);
    asio::io_context io(1);
    Soak soak(io, std::move(options));
    return soak.run();
}
