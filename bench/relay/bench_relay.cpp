// Bounded load run of the relay over loopback: a relay process (forked
// before any thread exists, so its memory can be read on its own) and a
// client side holding many rooms, each with a host and a viewer.
//
// 1. Opens --rooms rooms (host binds, viewer joins by link) and measures the
//    relay's resident memory per idle room.
// 2. For --seconds, every host streams --size-byte messages to its viewer,
//    one in flight per room, and the delivered bytes are counted.
//
// Prints relay_rooms, relay_msgs_per_s, relay_mb_per_s, relay_rss_kb_per_room.

#include "headline.hpp"
#include "relay/allocator_tuning.hpp"
#include "relay/server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
    int rooms = 1000;
    double seconds = 3.0;
    std::size_t size = 64 * 1024;
    unsigned relayThreads = 2;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--rooms") o.rooms = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--seconds") o.seconds = std::min(60.0, std::max(0.2, std::atof(argv[i + 1])));
        else if (flag == "--size") o.size = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
        else if (flag == "--relay-threads") o.relayThreads = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
    }
    return o;
}

long rssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The relay side: runs until the parent closes its end of the pipe.
[[noreturn]] void runRelay(const Options& options, int portOut, int parentGone) {
    zintra::relay::tuneAllocatorForForwarding();  // as zintra-relay's main() does
    zintra::relay::RelayConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    config.threads = options.relayThreads;
    // Every client comes from 127.0.0.1: lift the per-address limits.
    config.connectionsPerMinute = 0;
    config.codeLookupsPerMinute = 0;
    config.maxConnectionsPerAddress = 1000000;
    config.maxConnections = 1000000;
    config.messagesPerSecond = 0;
    config.hub.codeJoinsPerRoomPerMinute = 0;
    zintra::relay::Server server(config);
    std::uint16_t port = 0;
    if (server.start()) port = server.port();
    if (write(portOut, &port, sizeof port) != sizeof port) _exit(1);
    char byte;
    while (read(parentGone, &byte, 1) > 0) {
    }
    server.stop();
    _exit(0);
}

// One room: a host and a viewer connection on the client's io_context.
class Room : public std::enable_shared_from_this<Room> {
public:
    struct Totals {
        long long messages = 0;
        long long bytes = 0;
        int ready = 0;
        int failed = 0;
    };

    Room(asio::io_context& io, tcp::endpoint relay, std::string id, const std::string& payload, Totals& totals)
        : host_(io), viewer_(io), relay_(relay), id_(std::move(id)), payload_(payload), totals_(totals) {}

    void open(std::function<void()> done) {
        done_ = std::move(done);
        connect(host_, "role=host&room=" + id_, [self = shared_from_this()] {
            self->readOne(self->host_, [self] {  // code
                self->connect(self->viewer_, "role=viewer&room=" + self->id_, [self] {
                    self->readOne(self->viewer_, [self] {  // joined
                        self->readOne(self->host_, [self] {  // peer
                            ++self->totals_.ready;
                            self->finish();
                        });
                    });
                });
            });
        });
    }

    void stream(const bool& running) {
        running_ = &running;
        viewerRead();
        hostWrite();
    }

private:
    template <typename Next>
    void connect(websocket::stream<beast::tcp_stream>& ws, const std::string& query, Next next) {
        beast::get_lowest_layer(ws).async_connect(relay_, [this, &ws, query, next, self = shared_from_this()](beast::error_code ec) {
            if (ec) return fail();
            beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
            ws.auto_fragment(false);
            ws.write_buffer_bytes(64 * 1024);
            ws.binary(true);
            ws.async_handshake("127.0.0.1", "/zintra/ws?" + query, [this, next, self](beast::error_code hec) {
                if (hec) return fail();
                next();
            });
        });
    }

    template <typename Next>
    void readOne(websocket::stream<beast::tcp_stream>& ws, Next next) {
        ws.async_read(buffer_, [this, next, self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return fail();
            buffer_.consume(buffer_.size());
            next();
        });
    }

    void fail() {
        ++totals_.failed;
        finish();
    }

    void finish() {
        if (auto done = std::move(done_)) {
            done_ = nullptr;
            done();
        }
    }

    void hostWrite() {
        writing_ = true;
        host_.async_write(asio::buffer(payload_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (!ec) self->maybeNext();
        });
    }

    void viewerRead() {
        viewer_.async_read(inbound_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            if (ec) return;
            ++self->totals_.messages;
            self->totals_.bytes += static_cast<long long>(n);
            self->inbound_.consume(n);
            self->delivered_ = true;
            self->maybeNext();
            if (*self->running_) self->viewerRead();
        });
    }

    // One message in flight: the next leaves once the last was written and read.
    void maybeNext() {
        if (!writing_ && delivered_ && *running_) {
            delivered_ = false;
            hostWrite();
        }
    }

    websocket::stream<beast::tcp_stream> host_;
    websocket::stream<beast::tcp_stream> viewer_;
    tcp::endpoint relay_;
    std::string id_;
    const std::string& payload_;
    Totals& totals_;
    beast::flat_buffer buffer_;
    beast::flat_buffer inbound_;
    std::function<void()> done_;
    const bool* running_ = nullptr;
    bool writing_ = false;
    bool delivered_ = false;
};

// Twelve URL-safe characters from a number.
std::string roomId(int n) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string id = "bench";
    for (int i = 0; i < 7; ++i) {
        id.push_back(alphabet[n % 64]);
        n /= 64;
    }
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);

    // Two connections per room on each side, plus some slack.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const rlim_t wanted = static_cast<rlim_t>(options.rooms) * 2 + 256;
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min(wanted, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    const int rooms = std::min<int>(options.rooms, static_cast<int>((files.rlim_cur - 256) / 2));

    int portPipe[2];
    int lifePipe[2];
    if (pipe(portPipe) != 0 || pipe(lifePipe) != 0) return 1;
    const pid_t relay = fork();
    if (relay < 0) return 1;
    if (relay == 0) {
        close(portPipe[0]);
        close(lifePipe[1]);
        runRelay(options, portPipe[1], lifePipe[0]);
    }
    close(portPipe[1]);
    close(lifePipe[0]);
    std::uint16_t port = 0;
    if (read(portPipe[0], &port, sizeof port) != sizeof port || port == 0) {
        std::fprintf(stderr, "bench_relay: relay did not start\n");
        return 1;
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);

    asio::io_context io(1);
    auto keepRunning = asio::make_work_guard(io);  // run_for must not run dry between phases
    const std::string payload(options.size, 'z');
    Room::Totals totals;
    std::vector<std::shared_ptr<Room>> all;
    all.reserve(static_cast<std::size_t>(rooms));
    const long rssBefore = rssKb(relay);

    // Open the rooms, at most 64 handshakes at a time.
    int next = 0;
    int open = 0;
    std::function<void()> launch = [&] {
        while (open < 64 && next < rooms) {
            auto room = std::make_shared<Room>(io, endpoint, roomId(next++), payload, totals);
            all.push_back(room);
            ++open;
            room->open([&] {
                --open;
                launch();
            });
        }
    };
    const auto openStart = Clock::now();
    launch();
    while (totals.ready + totals.failed < rooms && Clock::now() - openStart < std::chrono::seconds(120)) {
        io.run_for(std::chrono::milliseconds(50));
    }
    const double openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();
    // Let the relay settle, then read its memory with every room idle.
    io.run_for(std::chrono::milliseconds(300));
    const long rssIdle = rssKb(relay);

    bool running = true;
    for (auto& room : all) room->stream(running);
    const auto start = Clock::now();
    asio::steady_timer stop(io, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds)));
    stop.async_wait([&](beast::error_code) { running = false; });
    const auto limit = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    while (Clock::now() < limit) io.run_for(std::chrono::milliseconds(50));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long long messages = totals.messages;
    const long long bytes = totals.bytes;
    const long rssBusy = rssKb(relay);

    // Tear down: the relay exits when its pipe closes; the client drops its sockets.
    close(lifePipe[1]);
    int status = 0;
    waitpid(relay, &status, 0);
    all.clear();

    std::printf("rooms open: %d of %d (%d failed) in %.2f s; relay rss %ld kB before, %ld kB idle, %ld kB under load\n",
                totals.ready, rooms, totals.failed, openSeconds, rssBefore, rssIdle, rssBusy);
    std::printf("streamed %lld messages of %zu bytes in %.2f s\n", messages, options.size, elapsed);
    zintra::bench::headline("relay_rooms", totals.ready);
    zintra::bench::headline("relay_msgs_per_s", static_cast<double>(messages) / elapsed);
    zintra::bench::headline("relay_mb_per_s", static_cast<double>(bytes) / elapsed / 1e6);
    zintra::bench::headline("relay_rss_kb_per_room",
                            totals.ready > 0 ? static_cast<double>(rssIdle - rssBefore) / totals.ready : 0.0);
    return totals.ready == rooms ? 0 : 1;
}
