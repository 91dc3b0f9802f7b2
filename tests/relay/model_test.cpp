// The real zintra-relay process under random sequences of hosts, viewers (by
// link and by code), helper pages and notify connections joining, leaving,
// aborting, stalling (reading nothing) and sending, each over a real
// WebSocket connection on loopback. After every step each client's log must
// match what RelayModel says it was sent: code/peer/gone/host/joined texts,
// 4009/4409/4001/4404/1003/1009 closes, binary messages whole and in order.
//
//   ZINTRA_RELAY_MODEL_STEPS  steps per run (default 300)
//   ZINTRA_RELAY_MODEL_SEED   first seed (default 1); a failure names its seed

#include "child_process.hpp"
#include "pumped_client.hpp"
#include "relay/ids.hpp"
#include "relay_model.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zintra::relay::model {
namespace {

using namespace std::chrono_literals;
using zintra::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr std::size_t kKeptPerSource = 5;
constexpr std::size_t kMaxOpenClients = 24;
constexpr std::size_t kMaxStalled = 3;
constexpr std::size_t kMaxHelpersPerChannel = 4;
// A step's messages must all have arrived by then (a silent client's probe takes 500 ms).
constexpr auto kStepDeadline = 10s;
// After a step has settled, what else arrives within this counts as extra.
constexpr auto kQuietAfterStep = 15ms;
// Time for the relay to take in a departure that nobody else is told of.
constexpr auto kDepartureSettles = 100ms;
// A helper that left may still be counted online this long.
constexpr auto kLeaveSettles = 1s;

std::size_t envNumber(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<std::size_t>(std::stoull(v)) : fallback;
}

// zintra-relay on a free loopback port with test-speed probes and no rate
// limits (those have tests of their own).
class RelayProcess {
public:
    RelayProcess()
        : child_({ZINTRA_RELAY_EXE, "--listen", "127.0.0.1:0", "--threads", "2", "--host-probe-ms", "500",
                  "--viewer-probe-ms", "500", "--room-linger", "3600", "--idle-timeout", "3600",
                  "--connections-per-minute", "0", "--code-lookups-per-minute", "0", "--code-joins-per-room", "0",
                  "--messages-per-second", "0", "--max-connections-per-address", "1000", "--max-message",
                  std::to_string(kMaxMessage), "--help-per-source", std::to_string(kKeptPerSource)},
                 {.pipes = true}) {
        const auto line = child_.readLine();
        const std::string marker = "listening on http://127.0.0.1:";
        if (!line || line->find(marker) == std::string::npos) return;
        const auto port = std::stoi(line->substr(line->find(marker) + marker.size()));
        endpoint_ = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                   static_cast<unsigned short>(port));
    }
    bool listening() const { return endpoint_.port() != 0; }
    const boost::asio::ip::tcp::endpoint& endpoint() const { return endpoint_; }
    // SIGTERM and the exit status; 0 is a clean stop.
    int stop() {
        child_.signal(SIGTERM);
        return child_.wait();
    }

private:
    ChildProcess child_;
    boost::asio::ip::tcp::endpoint endpoint_;
};

std::string describe(const std::vector<std::string>& log) {
    std::ostringstream out;
    for (const auto& e : log) {
        out << "    " << (e.size() > 90 ? e.substr(0, 90) + "... (" + std::to_string(e.size()) + " bytes)" : e) << "\n";
    }
    return out.str();
}

class ModelRun {
public:
    explicit ModelRun(std::uint64_t seed)
        : seed_(seed),
          random_(seed),
          model_({"ModelRoom-A1", "ModelRoom-B2", "ModelRoom-C3"}, {"ModelChan-A1", "ModelChan-B2"},
                 kKeptPerSource) {}

    // Runs `steps` steps; false (with a test failure) when the relay and the model disagree.
    bool run(RelayProcess& relay, std::size_t steps) {
        relay_ = &relay;
        for (step_ = 0; step_ < steps; ++step_) {
            // After a departure the relay needs a moment to take it in:
            // it shows to nobody when the room had no one else.
            const bool departure = doStep();
            if (!settle(departure ? kDepartureSettles : kQuietAfterStep)) return false;
        }
        // Every silent client reads what is left for it.
        for (std::size_t c = 0; c < clients_.size(); ++c) {
            if (model_.client(c).stalled) model_.resumes(c);
        }
        history_.push_back("resume everyone");
        if (!settle()) return false;
        summarize();
        return true;
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    // Clients still connected as far as the model knows, filtered.
    template <typename Pred>
    std::vector<std::size_t> openClients(Pred pred) const {
        std::vector<std::size_t> out;
        for (std::size_t c = 0; c < clients_.size(); ++c) {
            if (clients_[c] && !model_.client(c).ended && pred(model_.client(c))) out.push_back(c);
        }
        return out;
    }

    void connect(const RelayModel::Join& join) {
        clients_.resize(join.client + 1);
        clients_[join.client] = std::make_unique<PumpedClient>(relay_->endpoint(), join.query);
        note("client " + std::to_string(join.client) + " joins: " + join.query);
    }

    void note(std::string what) {
        history_.push_back("step " + std::to_string(step_) + ": " + std::move(what));
        if (history_.size() > 25) history_.pop_front();
    }

    std::string payload() {
        std::size_t size = 0;
        const double p = std::uniform_real_distribution<double>(0, 1)(random_);
        if (p < 0.7) {
            size = pick(65);
        } else if (p < 0.95) {
            size = 65 + pick(4032);
        } else if (p < 0.99) {
            size = 4097 + pick(kMaxMessage - 4096);
        } else {
            size = kMaxMessage + 1;  // over the limit
        }
        std::string data(size, '\0');
        for (auto& b : data) b = static_cast<char>(random_());
        const std::string serial = "#" + std::to_string(++messages_) + "#";
        data.replace(0, std::min(serial.size(), size), serial.substr(0, std::min(serial.size(), size)));
        return data;
    }

    std::string wantedCode() {
        const auto known = model_.codes();
        const double p = std::uniform_real_distribution<double>(0, 1)(random_);
        if (p < 0.5) return "";
        if (p < 0.75 || known.empty()) return randomCode();
        return known[pick(known.size())];
    }

    std::string randomCode() {
        std::string code;
        for (std::size_t i = 0; i < kShortCodeLength; ++i) code += kShortCodeAlphabet[pick(kShortCodeAlphabet.size())];
        return code;
    }

    // True when a client left.
    bool doStep() {
        if (Clock::now() - lastHelperLeave_ > kLeaveSettles) model_.forgetRecentLeavers();
        const auto open = openClients([](const RelayModel::Client&) { return true; });
        const auto reading = openClients([](const RelayModel::Client& c) { return !c.stalled; });
        const auto stalled = openClients([](const RelayModel::Client& c) { return c.stalled; });
        const auto talkers = openClients([](const RelayModel::Client& c) {
            return !c.stalled && c.role != Role::helper && c.role != Role::notify;
        });
        // Weights: joins, sends, departures, stalls.
        const double weights[] = {3, 3, 2, 1, 1, 7, 0.4, 1.5, 1.5, 1, 1.5};
        std::discrete_distribution<int> choose(std::begin(weights), std::end(weights));
        int action = choose(random_);
        if (open.size() >= kMaxOpenClients && action <= 4) action = 8;  // full: someone leaves instead
        switch (action) {
            case 0: connect(model_.hostJoins(pick(3), wantedCode())); return false;
            case 1: connect(model_.viewerJoinsByLink(pick(3))); return false;
            case 2: {
                const auto known = model_.codes();
                connect(model_.viewerJoinsByCode(known.empty() || chance(0.3) ? randomCode() : known[pick(known.size())]));
                return false;
            }
            case 3: {
                const std::size_t channel = pick(2);
                const auto helpers = openClients([&](const RelayModel::Client& c) {
                    return c.role == Role::helper && c.place == channel;
                });
                if (helpers.size() < kMaxHelpersPerChannel) connect(model_.helperJoins(channel));
                return false;
            }
            case 4: {
                std::string request = "help request " + std::to_string(++messages_);
                auto join = model_.notifySends(pick(2), request);
                connect(join);
                clients_[join.client]->sendBinary(std::move(request));
                return false;
            }
            case 5: {
                // Hosts and viewers mostly; a helper page sending is ignored.
                const auto senders = chance(0.9) ? talkers : reading;
                if (senders.empty()) return false;
                const std::size_t c = senders[pick(senders.size())];
                std::string data = model_.client(c).role == Role::helper ? "ignored" : payload();
                note("client " + std::to_string(c) + " sends " + std::to_string(data.size()) + " bytes");
                const bool tooBig = data.size() > kMaxMessage;
                model_.sends(c, data, kMaxMessage);
                clients_[c]->sendBinary(std::move(data));
                return tooBig;
            }
            case 6: {
                if (talkers.empty()) return false;
                const std::size_t c = talkers[pick(talkers.size())];
                note("client " + std::to_string(c) + " sends text");
                model_.sendsText(c);
                clients_[c]->sendText("{}");
                return true;
            }
            case 7:
            case 8: {
                if (open.empty()) return false;
                const std::size_t c = open[pick(open.size())];
                if (model_.client(c).role == Role::notify) return false;  // answered and closed by the relay
                const bool graceful = action == 7 && !model_.client(c).stalled;
                note("client " + std::to_string(c) + (graceful ? " closes" : " aborts"));
                if (model_.client(c).role == Role::helper) lastHelperLeave_ = Clock::now();
                model_.leaves(c);
                if (graceful) {
                    clients_[c]->close();
                } else {
                    clients_[c]->abort();
                }
                return true;
            }
            case 9: {
                const auto candidates = openClients([](const RelayModel::Client& c) {
                    return !c.stalled && c.role != Role::notify;
                });
                if (candidates.empty() || stalled.size() >= kMaxStalled) return false;
                const std::size_t c = candidates[pick(candidates.size())];
                note("client " + std::to_string(c) + " stalls");
                model_.stalls(c);
                return false;
            }
            case 10: {
                std::vector<std::size_t> silent;
                for (std::size_t c = 0; c < clients_.size(); ++c) {
                    if (clients_[c] && model_.client(c).stalled) silent.push_back(c);
                }
                if (silent.empty()) return false;
                const std::size_t c = silent[pick(silent.size())];
                note("client " + std::to_string(c) + " resumes");
                model_.resumes(c);
                return false;
            }
        }
        return false;
    }

    // Pumps every reading client until all logs match the model, then a
    // little longer to catch anything extra.
    bool settle(Clock::duration quiet = kQuietAfterStep) {
        const auto deadline = Clock::now() + kStepDeadline;
        std::optional<Clock::time_point> quietUntil;
        for (;;) {
            for (std::size_t c = 0; c < clients_.size(); ++c) {
                if (clients_[c] && !model_.client(c).stalled) clients_[c]->pump();
            }
            bool done = true;
            for (std::size_t c = 0; c < clients_.size(); ++c) {
                if (!clients_[c]) continue;
                const auto verdict = check(c);
                if (verdict == Verdict::wrong) return false;
                if (verdict == Verdict::waiting) done = false;
            }
            const auto now = Clock::now();
            if (!done) {
                quietUntil.reset();
                if (now > deadline) return fail("step did not complete", waitingClient());
            } else if (!quietUntil) {
                quietUntil = now + quiet;
            } else if (now >= *quietUntil) {
                retireFinished();
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    enum class Verdict { complete, waiting, wrong };

    Verdict check(std::size_t c) {
        const auto& actual = clients_[c]->log();
        for (std::size_t i = 0; i < actual.size(); ++i) {
            const auto& expected = model_.client(c).expected;
            if (i >= expected.size()) {
                fail("a message the model does not allow", c);
                return Verdict::wrong;
            }
            if (expected[i] == kDrawnCode) {
                const std::string code = codeIn(actual[i]);
                if (!model_.learnCode(c, code)) {
                    fail("the relay drew code '" + code + "', which is not a free short code", c);
                    return Verdict::wrong;
                }
            }
            if (!entryMatches(model_.client(c).expected[i], actual[i])) {
                fail("message " + std::to_string(i) + " differs", c);
                return Verdict::wrong;
            }
        }
        const auto& model = model_.client(c);
        // Nothing more is read by a silent client, nor logged for one the test closed.
        if (model.stalled || model.left) return Verdict::complete;
        if (actual.size() < model.expected.size()) return Verdict::waiting;
        // A client that is still on must have been taken in by the relay,
        // with everything it sent.
        if (!model.ended && !clients_[c]->caughtUp() && !clients_[c]->ended()) return Verdict::waiting;
        return Verdict::complete;
    }

    // "ABCD" out of {"T":"code","Code":"ABCD"}; empty when it is not a code message.
    static std::string codeIn(const std::string& message) {
        const std::string head = R"({"T":"code","Code":")";
        if (!message.starts_with(head) || !message.ends_with("\"}")) return "";
        return message.substr(head.size(), message.size() - head.size() - 2);
    }

    std::size_t waitingClient() {
        for (std::size_t c = 0; c < clients_.size(); ++c) {
            if (clients_[c] && check(c) == Verdict::waiting) return c;
        }
        return 0;
    }

    // Ended clients with their whole log are done with.
    void retireFinished() {
        for (std::size_t c = 0; c < clients_.size(); ++c) {
            if (clients_[c] && model_.client(c).ended && !model_.client(c).stalled && clients_[c]->ended()) {
                clients_[c].reset();
            }
        }
    }

    // What the run went through: how often each kind of entry was expected.
    void summarize() const {
        std::map<std::string, int> seen;
        for (std::size_t c = 0; c < model_.clientCount(); ++c) {
            for (const auto& e : model_.client(c).expected) {
                seen[e.starts_with("binary:") ? "binary" : e.starts_with(R"({"T":"code")") ? "code" : e]++;
            }
        }
        std::ostringstream out;
        out << "seed " << seed_ << ", " << model_.clientCount() << " clients:";
        for (const auto& [entry, n] : seen) out << " [" << entry << "] " << n;
        std::cout << out.str() << "\n";
    }

    bool fail(const std::string& what, std::size_t c) {
        std::ostringstream out;
        out << "seed " << seed_ << ", step " << step_ << ": " << what << " for client " << c << "\n";
        out << "recent steps:\n";
        for (const auto& h : history_) out << "  " << h << "\n";
        out << "client " << c << " expected:\n" << describe(model_.client(c).expected);
        if (clients_[c]) out << "client " << c << " received:\n" << describe(clients_[c]->log());
        ADD_FAILURE() << out.str();
        return false;
    }

    std::uint64_t seed_;
    std::mt19937_64 random_;
    RelayModel model_;
    RelayProcess* relay_ = nullptr;
    std::vector<std::unique_ptr<PumpedClient>> clients_;
    std::deque<std::string> history_;
    std::size_t step_ = 0;
    std::size_t messages_ = 0;
    Clock::time_point lastHelperLeave_{};
};

TEST(RelayModelTest, RandomSequencesAgreeWithTheModel) {
    RelayProcess relay;
    ASSERT_TRUE(relay.listening()) << "zintra-relay did not start";
    const std::size_t steps = envNumber("ZINTRA_RELAY_MODEL_STEPS", 300);
    const std::size_t seed = envNumber("ZINTRA_RELAY_MODEL_SEED", 1);
    {
        ModelRun run(seed);
        EXPECT_TRUE(run.run(relay, steps)) << "seed " << seed;
    }
    EXPECT_EQ(relay.stop(), 0) << "the relay did not stop cleanly";
}

}  // namespace
}  // namespace zintra::relay::model
