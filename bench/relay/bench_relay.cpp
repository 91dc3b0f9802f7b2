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

#include "descriptor_limit.hpp"
#include "forked_relay.hpp"
#include "headline.hpp"
#include "relay_pair.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using zintra::bench::RelayPair;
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

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);

    // Two connections per room on each side, plus some slack.
    const rlim_t files = zintra::testing::raiseDescriptorLimit(static_cast<rlim_t>(options.rooms) * 2 + 256);
    const int rooms = std::min<int>(options.rooms, static_cast<int>((files - 256) / 2));

    zintra::bench::ForkedRelay relay;
    if (!relay.start(zintra::bench::unlimitedLoopbackConfig(options.relayThreads))) {
        std::fprintf(stderr, "bench_relay: relay did not start\n");
        return 1;
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), relay.port());

    asio::io_context io(1);
    auto keepRunning = asio::make_work_guard(io);  // run_for must not run dry between phases
    const std::string payload(options.size, 'z');
    RelayPair::Totals totals;
    std::vector<std::shared_ptr<RelayPair>> all;
    all.reserve(static_cast<std::size_t>(rooms));
    const long rssBefore = relay.rssKb();

    // Open the rooms, at most 64 handshakes at a time.
    int next = 0;
    int open = 0;
    std::function<void()> launch = [&] {
        while (open < 64 && next < rooms) {
            auto room = std::make_shared<RelayPair>(io, endpoint, endpoint, zintra::bench::roomId("bench", next++), payload, totals);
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
    const long rssIdle = relay.rssKb();

    // One message in flight per room: the next leaves once the last was written and read.
    for (auto& room : all) room->send(std::numeric_limits<long long>::max());
    const auto start = Clock::now();
    asio::steady_timer stop(io, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds)));
    stop.async_wait([&](boost::system::error_code) {
        for (auto& room : all) room->stop();
    });
    const auto limit = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    while (Clock::now() < limit) io.run_for(std::chrono::milliseconds(50));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long long messages = totals.messages;
    const long long bytes = totals.bytes;
    const long rssBusy = relay.rssKb();

    // Tear down: the relay exits when its pipe closes; the client drops its sockets.
    relay.stop();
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
