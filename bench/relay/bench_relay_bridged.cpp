// Forwarding between two relay instances that share a Redis, against
// forwarding on one. A redis-server of its own and two relay processes A and
// B on loopback; "single" pairs have host and viewer on A, "bridged" pairs
// have the host on A and the viewer on B, so every message crosses B's
// bridge to A. Each iteration, every host of a case sends a batch of
// messages to its viewer (at most --window in flight per pair) and the
// iteration ends once all arrived. The cases' repetitions are interleaved at
// random, and a ratio pairs the repetitions of the two cases.
//
// Prints relay_bridged_vs_single_forwarding (64 KiB messages) and
// relay_bridged_vs_single_forwarding_1k (1 KiB), each the bridged pairs'
// rate over the single pairs' with its spread, and the relays' CPU time per
// message in both cases.

#include "forked_relay.hpp"
#include "headline.hpp"
#include "redis_process.hpp"
#include "relay_pair.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using zintra::bench::RelayPair;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kLarge = 64 * 1024;
constexpr std::size_t kSmall = 1024;
// However loaded the machine, one iteration gives up after this.
constexpr auto kIterationDeadline = std::chrono::seconds(20);

struct Options {
    int pairs = 4;
    long long window = 4;
    unsigned relayThreads = 2;
};

// Only this bench's own flags; the rest are Google Benchmark's.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--pairs") o.pairs = std::clamp(std::atoi(argv[i + 1]), 1, 256);
        else if (flag == "--window") o.window = std::clamp(std::atoi(argv[i + 1]), 1, 64);
        else if (flag == "--relay-threads") o.relayThreads = static_cast<unsigned>(std::clamp(std::atoi(argv[i + 1]), 1, 16));
    }
    return o;
}

enum class Placement { single, bridged };

// The two relays, the clients of every case, and what each case cost.
class Cluster {
public:
    explicit Cluster(const Options& options) : options_(options), guard_(asio::make_work_guard(io_)) {}

    // Starts Redis and both relays; false when one did not come up.
    bool start() {
        if (!redis_.start()) return fail("redis-server did not start");
        auto config = zintra::bench::unlimitedLoopbackConfig(options_.relayThreads);
        config.redis = zintra::relay::RedisEndpoint{"127.0.0.1", redis_.port(), "", 0, false};
        if (!a_.start(config) || !b_.start(config)) return fail("a relay did not start");
        return true;
    }

    // Opens the pairs of one case; false when any could not.
    bool open(Placement placement, std::size_t size) {
        const tcp::endpoint a(asio::ip::make_address("127.0.0.1"), a_.port());
        const tcp::endpoint b(asio::ip::make_address("127.0.0.1"), b_.port());
        auto& payload = payloads_.try_emplace(size, size, 'z').first->second;
        auto& c = cases_[{placement, size}];
        const char* prefix = placement == Placement::single ? "singl" : "bridg";
        const int first = static_cast<int>(cases_.size()) * 1000;
        for (int i = 0; i < options_.pairs; ++i) {
            c.pairs.push_back(std::make_shared<RelayPair>(io_, a, placement == Placement::single ? a : b,
                                                          zintra::bench::roomId(prefix, first + i), payload,
                                                          c.totals, options_.window));
        }
        int pending = options_.pairs;
        for (auto& pair : c.pairs) pair->open([&pending] { --pending; });
        const auto deadline = SteadyClock::now() + kIterationDeadline;
        while (pending > 0 && SteadyClock::now() < deadline) io_.run_one_for(std::chrono::milliseconds(100));
        return c.totals.ready == options_.pairs || fail("pairs did not open");
    }

    void run(benchmark::State& state, Placement placement, std::size_t size) {
        auto& c = cases_.at({placement, size});
        // Enough per iteration that filling and draining the pipes is small beside it.
        const long long batch = std::max<long long>(16, static_cast<long long>((1u << 20) / size));
        const double cpuBefore = relayCpu();
        const long long deliveredBefore = c.totals.messages;
        for (auto _ : state) {
            const long long target = c.totals.messages + batch * options_.pairs;
            for (auto& pair : c.pairs) pair->send(batch);
            const auto deadline = SteadyClock::now() + kIterationDeadline;
            while (c.totals.messages < target && SteadyClock::now() < deadline) {
                io_.run_one_for(std::chrono::milliseconds(100));
            }
            if (c.totals.messages < target) {
                state.SkipWithError("messages were not delivered in time");
                break;
            }
        }
        c.cpuSeconds += relayCpu() - cpuBefore;
        c.delivered += c.totals.messages - deliveredBefore;
        const auto messages = static_cast<std::int64_t>(state.iterations()) * batch * options_.pairs;
        state.SetItemsProcessed(messages);
        state.SetBytesProcessed(messages * static_cast<std::int64_t>(size));
    }

    // Relay CPU time per delivered message over every run of the case, in µs.
    double cpuMicrosPerMessage(Placement placement, std::size_t size) const {
        const auto& c = cases_.at({placement, size});
        return c.delivered > 0 ? c.cpuSeconds * 1e6 / static_cast<double>(c.delivered) : 0.0;
    }

    void stop() {
        a_.stop();
        b_.stop();
        redis_.stop();
    }

private:
    struct Case {
        RelayPair::Totals totals;
        std::vector<std::shared_ptr<RelayPair>> pairs;
        double cpuSeconds = 0.0;
        long long delivered = 0;
    };

    bool fail(const char* why) {
        std::fprintf(stderr, "bench_relay_bridged: %s\n", why);
        return false;
    }

    // Both relays together: a single pair uses only A, but B's idle share counts too.
    double relayCpu() const { return a_.cpuSeconds() + b_.cpuSeconds(); }

    const Options options_;
    zintra::support::RedisProcess redis_;
    zintra::bench::ForkedRelay a_;
    zintra::bench::ForkedRelay b_;
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::map<std::size_t, std::string> payloads_;
    std::map<std::pair<Placement, std::size_t>, Case> cases_;
};

std::string caseName(Placement placement, std::size_t size) {
    return std::string("forward/") + (placement == Placement::single ? "single/" : "bridged/") + std::to_string(size);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // Forked before any thread exists.
    Cluster cluster(options);
    if (!cluster.start()) return 1;
    for (const auto size : {kLarge, kSmall}) {
        for (const auto placement : {Placement::single, Placement::bridged}) {
            if (!cluster.open(placement, size)) return 1;
            benchmark::RegisterBenchmark(caseName(placement, size).c_str(),
                                         [&cluster, placement, size](benchmark::State& state) {
                                             cluster.run(state, placement, size);
                                         })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    const auto report = [&](const zintra::bench::RecordingReporter& r) {
        for (const auto size : {kLarge, kSmall}) {
            std::printf("%zu-byte messages: relay CPU per message %.1f us on one instance, %.1f us bridged\n", size,
                        cluster.cpuMicrosPerMessage(Placement::single, size),
                        cluster.cpuMicrosPerMessage(Placement::bridged, size));
        }
        // Rate ratio: the single pairs' time per batch over the bridged pairs'.
        const auto ratio = [&](std::size_t size) {
            return r.ratio(caseName(Placement::single, size) + "/real_time",
                           caseName(Placement::bridged, size) + "/real_time", zintra::bench::Time::real);
        };
        zintra::bench::headline("relay_bridged_vs_single_forwarding", ratio(kLarge));
        zintra::bench::headline("relay_bridged_vs_single_forwarding_1k", ratio(kSmall));
    };
    // Our flags are not Google Benchmark's: hand it only its own.
    std::vector<char*> own{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--pairs" || flag == "--window" || flag == "--relay-threads") {
            ++i;
            continue;
        }
        own.push_back(argv[i]);
    }
    const int result = zintra::bench::runAndReport(static_cast<int>(own.size()), own.data(), report,
                                                   zintra::bench::Interleaved{.repetitions = 15, .minSecondsPerRepetition = 0.4});
    cluster.stop();
    return result;
}
