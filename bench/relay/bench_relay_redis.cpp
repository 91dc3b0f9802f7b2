// What one relay instance asks of Redis (--redis), from Redis's own
// counters: a redis-server of its own, one hub over RedisState that is one
// instance of a cluster (as with --redis), rooms set up
// the way clients do it (a host binds, a viewer joins by code) and then left
// idle. No timings: the figures are counts, steady whatever the load.
//
// Prints relay_redis_round_trips_per_room_setup,
// relay_redis_ops_per_room_setup, relay_redis_bytes_per_room_setup
// (into and out of Redis), relay_redis_bytes_per_room_first_minute and
// relay_redis_bytes_per_idle_room (used_memory with the rooms held, over
// their number, with and without the minute's rate-limit buckets) and what
// keeping idle rooms alive costs a minute: relay_redis_ops_per_idle_room_minute
// (commands, those a script runs included), relay_redis_script_calls_per_idle_room_minute
// (EVAL and EVALSHA: renewals are script calls), relay_redis_bytes_per_idle_room_minute
// and relay_redis_cpu_us_per_idle_room_minute; relay_redis_cpu_us_per_room_setup
// likewise (Redis's own CPU time: the figures that move with the machine's load).

#include "redis_process.hpp"
#include "relay/hub.hpp"
#include "relay/join_request.hpp"
#include "relay/cluster/redis_state.hpp"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zintra::relay;
using namespace std::chrono_literals;

// Every room of the run lives on this instance: nothing is ever bridged.
class NoBridges : public BridgeDialer {
public:
    std::shared_ptr<Bridge> open(const std::shared_ptr<Peer>&, const JoinRequest&, const std::string&,
                                 const BridgeTarget&, bool) override {
        return nullptr;
    }
};

// A connection that only remembers its short code.
class QuietPeer : public Peer {
public:
    void sendText(SharedBytes text) override {
        const std::string head = R"({"T":"code","Code":")";
        if (text->starts_with(head)) code = text->substr(head.size(), 4);
    }
    void sendBinary(SharedBytes) override {}
    void close(std::uint16_t status, std::string_view) override { closed = status; }
    void abort() override {}
    void probe(std::chrono::milliseconds, std::function<void(bool)>) override {}
    std::string code;
    std::uint16_t closed = 0;
};

// Redis's INFO fields as numbers.
class Info {
public:
    explicit Info(std::uint16_t port) : c_(redisConnect("127.0.0.1", port)) {}
    ~Info() {
        if (c_ != nullptr) redisFree(c_);
    }
    // Deletes the keys matching pattern; how many.
    long long drop(const std::string& pattern) {
        long long dropped = 0;
        std::string cursor = "0";
        do {
            auto* reply = static_cast<redisReply*>(
                redisCommand(c_, "SCAN %s MATCH %s COUNT 1000", cursor.c_str(), pattern.c_str()));
            if (reply == nullptr || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) break;
            cursor.assign(reply->element[0]->str, reply->element[0]->len);
            for (std::size_t i = 0; i < reply->element[1]->elements; ++i) {
                const auto* key = reply->element[1]->element[i];
                auto* done = static_cast<redisReply*>(redisCommand(c_, "UNLINK %b", key->str, key->len));
                if (done != nullptr) freeReplyObject(done);
                ++dropped;
            }
            freeReplyObject(reply);
        } while (cursor != "0");
        return dropped;
    }

    std::map<std::string, double> read(const char* section) {
        std::map<std::string, double> out;
        auto* reply = static_cast<redisReply*>(redisCommand(c_, "INFO %s", section));
        if (reply == nullptr) return out;
        const std::string text(reply->str ? reply->str : "", reply->len);
        freeReplyObject(reply);
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = text.find("\r\n", at);
            const auto line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (const auto colon = line.find(':'); colon != std::string::npos && line[0] != '#') {
                // commandstats lines read "calls=N,usec=...": N is the figure.
                std::string_view value(line.c_str() + colon + 1);
                if (value.starts_with("calls=")) value.remove_prefix(6);
                out[line.substr(0, colon)] = std::atof(value.data());
            }
            if (end == std::string::npos) break;
            at = end + 2;
        }
        return out;
    }

private:
    redisContext* c_;
};

std::string roomId(int i) {
    char id[24];  // twelve characters for the run's room counts
    std::snprintf(id, sizeof id, "Bench-%06d", i);
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    int rooms = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--rooms") rooms = std::clamp(std::atoi(argv[i + 1]), 1, 200000);
    }
    zintra::support::RedisProcess redis;
    if (!redis.start()) {
        std::fprintf(stderr, "bench_relay_redis: redis-server did not start\n");
        return 1;
    }
    // A clock the run moves, so that renewals come without waiting.
    TimePoint now = std::chrono::steady_clock::now();
    const Clock clock = [&now] { return now; };
    const auto wallStart = std::chrono::system_clock::now();
    const TimePoint steadyStart = now;
    HubLimits limits;
    limits.maxRooms = static_cast<std::size_t>(rooms) + 1;
    RedisStateOptions options;
    options.endpoint = RedisEndpoint{"127.0.0.1", redis.port(), "", 0, false};
    options.codeLinger = limits.roomLinger;
    options.help = limits.help;
    options.counted = CountedLimits{10, limits.codeJoinsPerRoomPerMinute};
    auto store = std::make_unique<RedisState>(std::move(options), clock, [&] {
        return wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(now - steadyStart);
    });
    Hub hub(limits, clock, std::move(store));
    // One instance of a cluster, as zintra-relay with --redis is: rooms are
    // claimed in the room -> instance map too.
    NoBridges bridges;
    hub.joinCluster(&bridges, "127.0.0.1:1");

    Info info(redis.port());
    const auto memoryBefore = info.read("memory")["used_memory"];
    const auto commandsBefore = info.read("commandstats");
    const auto cpuBefore = info.read("cpu");
    const auto before = info.read("stats");
    std::vector<std::shared_ptr<QuietPeer>> peers;
    int failed = 0;
    for (int i = 0; i < rooms; ++i) {
        auto host = std::make_shared<QuietPeer>();
        hub.join(host, *parseJoinQuery("role=host&room=" + roomId(i)), "192.0.2.1");
        auto viewer = std::make_shared<QuietPeer>();
        // Each viewer from an address of its own, as on the internet.
        hub.join(viewer, *parseJoinQuery("role=viewer&code=" + host->code),
                 "198.51." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
        if (host->code.empty() || host->closed != 0 || viewer->closed != 0) ++failed;
        peers.push_back(host);
        peers.push_back(viewer);
    }
    const auto after = info.read("stats");
    const auto cpuAfter = info.read("cpu");
    const auto commandsAfter = info.read("commandstats");
    const auto memoryFresh = info.read("memory")["used_memory"];
    // Look-up and join buckets lapse (in Redis's own time) a minute after
    // their last use; here they go at once. What stays is what an idle room
    // costs.
    info.drop("zintra:lookups:*");
    info.drop("zintra:joins:*");
    const auto memoryIdle = info.read("memory")["used_memory"];
    // Ten minutes of idle sweeps, one a second.
    const auto statsIdle = info.read("stats");
    const auto commandsIdle = info.read("commandstats");
    const auto cpuIdle = info.read("cpu");
    constexpr int kIdleMinutes = 10;
    for (int s = 0; s < 60 * kIdleMinutes; ++s) {
        now += 1s;
        hub.sweep();
    }
    const auto cpuMinute = info.read("cpu");
    const auto commandsMinute = info.read("commandstats");
    const auto statsMinute = info.read("stats");

    const auto delta = [](const auto& a, const auto& b, const char* field) { return b.at(field) - a.at(field); };
    // Each INFO call is one command of its own, with its bytes; they are few.
    const double setupOps = delta(before, after, "total_commands_processed") - 1;
    // Redis writes one reply per batch of commands it read: a round trip.
    const double setupRoundTrips = delta(before, after, "total_writes_processed") - 1;
    const double setupBytes =
        delta(before, after, "total_net_input_bytes") + delta(before, after, "total_net_output_bytes");
    const double idleOps = (delta(statsIdle, statsMinute, "total_commands_processed") - 1) / kIdleMinutes;
    const double idleBytes = (delta(statsIdle, statsMinute, "total_net_input_bytes") +
                              delta(statsIdle, statsMinute, "total_net_output_bytes")) / kIdleMinutes;
    const auto cpuUs = [&](const auto& a, const auto& b) {
        return (delta(a, b, "used_cpu_user") + delta(a, b, "used_cpu_sys")) * 1e6;
    };
    const double idleCpuUs = cpuUs(cpuIdle, cpuMinute) / kIdleMinutes;
    double idleScriptCalls = 0;
    for (const char* field : {"cmdstat_eval", "cmdstat_evalsha"}) {
        const auto was = commandsIdle.find(field);
        const auto is = commandsMinute.find(field);
        if (is != commandsMinute.end()) idleScriptCalls += is->second - (was == commandsIdle.end() ? 0.0 : was->second);
    }
    std::printf("rooms set up: %d (%d failed)\n", rooms, failed);
    // Commands counted inside scripts too: an EVAL and what its script calls.
    std::printf("commands per room set-up:");
    for (const auto& [field, calls] : commandsAfter) {
        const auto was = commandsBefore.find(field);
        const double n = calls - (was == commandsBefore.end() ? 0.0 : was->second);
        if (n >= rooms / 2.0 && field.rfind("cmdstat_", 0) == 0 && field != "cmdstat_info") {
            std::printf(" %s %.2f", field.c_str() + 8, n / rooms);
        }
    }
    std::printf("\n");
    std::printf("relay_redis_round_trips_per_room_setup: %.2f\n", setupRoundTrips / rooms);
    std::printf("relay_redis_ops_per_room_setup: %.2f\n", setupOps / rooms);
    std::printf("relay_redis_bytes_per_room_setup: %.0f\n", setupBytes / rooms);
    std::printf("relay_redis_cpu_us_per_room_setup: %.1f\n", cpuUs(cpuBefore, cpuAfter) / rooms);
    std::printf("relay_redis_bytes_per_room_first_minute: %.0f\n", (memoryFresh - memoryBefore) / rooms);
    std::printf("relay_redis_bytes_per_idle_room: %.0f\n", (memoryIdle - memoryBefore) / rooms);
    std::printf("relay_redis_ops_per_idle_room_minute: %.3f\n", idleOps / rooms);
    std::printf("relay_redis_script_calls_per_idle_room_minute: %.3f\n", idleScriptCalls / kIdleMinutes / rooms);
    std::printf("relay_redis_bytes_per_idle_room_minute: %.1f\n", idleBytes / rooms);
    std::printf("relay_redis_cpu_us_per_idle_room_minute: %.2f\n", idleCpuUs / rooms);
    hub.clear();
    return failed == 0 ? 0 : 1;
}
