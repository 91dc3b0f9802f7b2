// The relay behind Debian's haproxy as its README sets it up: two
// zintra-relay processes sharing a redis-server, haproxy in front with
// send-proxy-v2 and health checks on /zintra/healthz, all on loopback ports
// chosen free. Clients connect from several loopback addresses (127.0.0.2,
// 127.0.0.3, ...), so the relays see the balancer's address on every
// connection and each client's own only in the PROXY header.

#include "child_process.hpp"
#include "free_port.hpp"
#include "raw_client.hpp"
#include "redis_server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zintra::testing {
namespace {

using namespace std::chrono_literals;
using relay::RedisServer;

const char* const kHaproxy = "/usr/sbin/haproxy";

bool portAnswers(std::uint16_t port) {
    RawClient c("127.0.0.1", port);
    return c.ok();
}

std::string logDir() { return ::testing::TempDir(); }

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class Relay {
public:
    Relay(std::string name) : name_(std::move(name)), port_(freeLoopbackPort()), metrics_(freeLoopbackPort()) {}
    void start(std::uint16_t redisPort, const std::vector<std::string>& extra) {
        std::filesystem::remove(log());
        std::vector<std::string> args{ZINTRA_RELAY_BINARY, "--listen", "127.0.0.1:" + std::to_string(port_), "--redis",
                                      "redis://127.0.0.1:" + std::to_string(redisPort), "--threads", "2",
                                      "--trusted-proxies", "127.0.0.1/32", "--metrics-listen",
                                      "127.0.0.1:" + std::to_string(metrics_), "--log-level", "debug",
                                      "--connections-per-minute", "0", "--code-joins-per-room", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        process_ = ChildProcess(args, {.logPath = log()});
        for (int i = 0; i < 250 && !portAnswers(port_); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(portAnswers(port_)) << name_ << " did not start; see " << log();
    }
    std::string log() const { return logDir() + "balancer-" + name_ + ".log"; }
    std::uint16_t port() const { return port_; }
    ChildProcess& process() { return process_; }
    // Open host WebSockets on this instance, by its metrics.
    int hosts() {
        RawClient c("127.0.0.1", metrics_);
        const auto scrape = c.ok() ? c.get("/metrics") : "";
        const std::string series = "zintra_relay_websockets{kind=\"host\"} ";
        const auto at = scrape.find(series);
        return at == std::string::npos ? -1 : std::stoi(scrape.substr(at + series.size()));
    }

private:
    std::string name_;
    std::uint16_t port_, metrics_;
    ChildProcess process_;
};

class Haproxy {
public:
    Haproxy(std::uint16_t relayA, std::uint16_t relayB) : front_(freeLoopbackPort()), stats_(freeLoopbackPort()) {
        const std::string config = logDir() + "balancer-haproxy.cfg";
        std::ofstream(config) << "global\n"
                                 "    maxconn 512\n"
                                 "defaults\n"
                                 "    mode http\n"
                                 "    timeout connect 2s\n"
                                 "    timeout client 60s\n"
                                 "    timeout server 60s\n"
                                 "    timeout tunnel 1h\n"
                                 "    retries 3\n"
                                 "    option redispatch\n"
                                 "frontend zintra\n"
                                 "    bind 127.0.0.1:" << front_ << "\n"
                                 "    default_backend relays\n"
                                 "backend relays\n"
                                 "    balance url_param room\n"
                                 "    hash-type consistent\n"
                                 "    option httpchk GET /zintra/healthz\n"
                                 "    http-check expect string ok\n"
                                 "    default-server inter 200ms fall 2 rise 2 send-proxy-v2\n"
                                 "    server relay-a 127.0.0.1:" << relayA << " check\n"
                                 "    server relay-b 127.0.0.1:" << relayB << " check\n"
                                 "listen stats\n"
                                 "    bind 127.0.0.1:" << stats_ << "\n"
                                 "    stats enable\n"
                                 "    stats uri /stats\n";
        process_ = ChildProcess({kHaproxy, "-db", "-f", config}, {.logPath = logDir() + "balancer-haproxy.log"});
        for (int i = 0; i < 250 && !portAnswers(front_); ++i) std::this_thread::sleep_for(20ms);
    }
    std::uint16_t port() const { return front_; }
    // "UP", "DOWN", ... of a server as haproxy's checks see it.
    std::string status(const std::string& server) {
        RawClient c("127.0.0.1", stats_);
        std::istringstream csv(c.ok() ? c.get("/stats;csv") : "");
        for (std::string line; std::getline(csv, line);) {
            if (!line.starts_with("relays," + server + ",")) continue;
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
            return fields.size() > 17 ? fields[17] : "";
        }
        return "";
    }
    bool waitStatus(const std::string& server, const std::string& want) {
        for (int i = 0; i < 100; ++i) {
            if (status(server).starts_with(want)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    std::uint16_t front_, stats_;
    ChildProcess process_;
};

class Balancer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kHaproxy)) GTEST_SKIP() << "haproxy is not installed (scripts/setup.sh installs it)";
        for (auto* relay : {&a_, &b_}) {
            relay->start(redis_.port(), extra_);
            if (HasFatalFailure()) return;
        }
        haproxy_.emplace(a_.port(), b_.port());
        ASSERT_TRUE(haproxy_->waitStatus("relay-a", "UP"));
        ASSERT_TRUE(haproxy_->waitStatus("relay-b", "UP"));
    }

    // A WebSocket through the balancer from a client at source.
    std::unique_ptr<RawClient> through(const std::string& source, const std::string& query, const Headers& headers = {}) {
        auto c = std::make_unique<RawClient>(source, haproxy_->port());
        EXPECT_TRUE(c->upgrade("/zintra/ws?" + query, headers)) << query;
        return c;
    }

    std::vector<std::string> extra_{"--code-lookups-per-minute", "2"};
    RedisServer redis_;
    Relay a_{"a"}, b_{"b"};
    std::optional<Haproxy> haproxy_;
};

TEST_F(Balancer, CodeLookupsAreCountedPerRealClientNotPerBalancer) {
    // The limit is two a minute, counted in Redis over both instances.
    EXPECT_EQ(through("127.0.0.2", "role=viewer&code=WXYZ")->closeStatus(), "closed 4404");
    EXPECT_EQ(through("127.0.0.2", "role=viewer&code=WXYZ")->closeStatus(), "closed 4404");
    EXPECT_EQ(through("127.0.0.2", "role=viewer&code=WXYZ")->closeStatus(), "closed 4429");
    // Another client behind the same balancer still has its own.
    EXPECT_EQ(through("127.0.0.3", "role=viewer&code=WXYZ")->closeStatus(), "closed 4404");
    // An X-Forwarded-For of its own making does not give it more: the PROXY header counts.
    EXPECT_EQ(through("127.0.0.3", "role=viewer&code=WXYZ", {{"X-Forwarded-For", "198.51.100.1"}})->closeStatus(),
              "closed 4404");
    EXPECT_EQ(through("127.0.0.3", "role=viewer&code=WXYZ", {{"X-Forwarded-For", "198.51.100.2"}})->closeStatus(),
              "closed 4429");
    // Straight to an instance (not a trusted peer), a forged PROXY header is no request at all.
    RawClient forged("127.0.0.4", a_.port(), proxyV1("198.51.100.3"));
    EXPECT_FALSE(forged.upgrade("/zintra/ws?role=viewer&code=WXYZ"));
}

TEST_F(Balancer, PairsMeetAcrossInstancesAndAFailedCheckTakesAnInstanceOut) {
    const std::string room = "Room-L_24680";
    auto host = through("127.0.0.2", "role=host&room=" + room + "&short=KMNP");
    EXPECT_EQ(host->read(), R"({"T":"code","Code":"KMNP"})");
    const std::string secret = "sealed-bytes-5f2c";
    // Viewers by code are spread round robin: whichever instance each lands
    // on, it meets the host (bridged when the room lives on the other).
    for (int i = 0; i < 3; ++i) {
        // Each from an address of its own: two code look-ups a minute each.
        auto viewer = through("127.0.0." + std::to_string(3 + i), "role=viewer&code=KMNP");
        EXPECT_EQ(viewer->read(), R"({"T":"joined","Room":")" + room + R"(","Host":true})");
        EXPECT_EQ(host->read(), R"({"T":"peer","Mode":"code"})");
        ASSERT_TRUE(viewer->writeBinary(secret + std::to_string(i)));
        EXPECT_EQ(host->read(), secret + std::to_string(i));
        viewer.reset();
        EXPECT_EQ(host->read(), R"({"T":"gone"})");
    }
    EXPECT_EQ(a_.hosts() + b_.hosts(), 1);

    // Neither instance's log names the code, the room or what was sent.
    for (auto* relay : {&a_, &b_}) {
        const auto log = readFile(relay->log());
        EXPECT_NE(log.find("started"), std::string::npos) << relay->log();
        EXPECT_EQ(log.find("KMNP"), std::string::npos) << relay->log();
        EXPECT_EQ(log.find(room.substr(4)), std::string::npos) << relay->log();
        EXPECT_EQ(log.find(secret), std::string::npos) << relay->log();
    }

    // An instance that stops answering its health check is taken out: new
    // clients all reach the other.
    a_.process().kill();
    ASSERT_TRUE(haproxy_->waitStatus("relay-a", "DOWN"));
    for (int i = 0; i < 4; ++i) {
        const std::string other = "Room-M_1357" + std::to_string(i);
        auto viewer = through("127.0.0.2", "role=viewer&room=" + other);
        EXPECT_EQ(viewer->read(), R"({"T":"joined","Room":")" + other + R"(","Host":false})");
    }
    a_.start(redis_.port(), extra_);
    EXPECT_TRUE(haproxy_->waitStatus("relay-a", "UP"));
}

class BalancerDrain : public Balancer {
protected:
    BalancerDrain() { extra_ = {"--code-lookups-per-minute", "0", "--drain-seconds", "5"}; }
};

TEST_F(BalancerDrain, TheHostOfADrainingInstanceMovesToTheOtherAtOnce) {
    const std::string front = "127.0.0.1:" + std::to_string(haproxy_->port());
    ChildProcess host({ZINTRA_EXE, "-relay", "ws://" + front + "/zintra/ws", "-site", "http://" + front + "/zintra/"},
                      {.pipes = true});
    std::string code;
    while (auto line = host.readLine(20s)) {
        if (!line->starts_with("code ")) continue;
        for (char ch : line->substr(5)) {
            if (ch != ' ' && code.size() < 4) code += ch;
        }
        break;
    }
    ASSERT_EQ(code.size(), 4u) << "the host showed no code";
    int holding = -1;
    for (int i = 0; i < 100 && holding < 0; ++i) {
        if (a_.hosts() == 1) holding = 0;
        if (b_.hosts() == 1) holding = 1;
        if (holding < 0) std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(holding, 0);
    Relay& draining = holding == 0 ? a_ : b_;
    Relay& other = holding == 0 ? b_ : a_;

    draining.process().signal(SIGTERM);
    // The host, closed with 1012, is back on the other instance with its code.
    bool back = false;
    for (int i = 0; i < 200 && !back; ++i) {
        back = other.hosts() == 1;
        if (!back) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(back) << "the host did not reconnect to the other instance";
    RawClient viewer("127.0.0.2", other.port());
    ASSERT_TRUE(viewer.upgrade("/zintra/ws?role=viewer&code=" + code));
    EXPECT_TRUE(viewer.read().ends_with(R"("Host":true})"));
    EXPECT_EQ(draining.process().waitExit(8s), 0) << "the drained instance ends by itself";
    EXPECT_NE(readFile(draining.log()).find("draining"), std::string::npos);
}

}  // namespace
}  // namespace zintra::testing
