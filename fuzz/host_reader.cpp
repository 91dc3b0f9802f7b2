// The host core's reader (Host::run) over an in-memory relay link and the
// fake platform of tests/host: control texts, pairing answers (onPakeB) and
// sealed viewer messages (onMessage) in each state a record can be in.
//
// Input: a starting state, then up to 32 relay messages, each one of
//   a control text from a table, any text, any binary (a first byte 0xF2 is
//   taken as a pairing answer while one is pending), a viewer message sealed
//   under the viewer's current key (type and body from the input), the
//   right or a wrong pairing answer to the host's last pairing message, or
//   the last sealed message again (a replay).
// States: keyed by link; a code pairing waiting for its answer; keyed and
// asking for consent; a running session (stream and clipboard watcher on a
// 64x64 fake desktop). After the input the relay closes the link, the record
// ends and every task of the App is joined, so no thread outlives the input.
// Waiting for a pairing message ends as soon as the host has settled (its
// reader waits on an empty link, and no task runs where the message would
// come from a task), not after a fixed time.
#include "fakes.hpp"
#include "host/app.hpp"
#include "host/host.hpp"
#include "host/messages.hpp"
#include "viewer_crypto.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace zintra;
using namespace zintra::host;
using namespace zintra::host::testing;
using zintra::testing::Bytes;
using zintra::testing::ViewerCrypto;

constexpr char kRoom[] = "abcdefghijkl";
constexpr char kKey[] = "0123456789-_ABCDEFGHIJ";
constexpr char kDigits[] = "12345";
constexpr int kMaxMessages = 32;
constexpr auto kHostReplyWait = std::chrono::milliseconds(300);
constexpr auto kIdleCheck = std::chrono::milliseconds(1);

constexpr std::array<const char*, 5> kControls{
    R"({"T":"code","Code":"WXYZ"})", R"({"T":"peer","Mode":"link"})", R"({"T":"peer","Mode":"code"})",
    R"({"T":"gone"})", R"({"T":"peer","Mode":"other"})"};

enum class Start { keyedByLink, codePending, asking, active };

Bytes bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Everything one input needs, torn down in order at the end of the scope.
class Rig {
public:
    Rig() {
        desktop.setMonitors({Monitor{0, 0, 64, 64, true, false}});
        Options o = defaultOptions();
        o.relay = "wss://relay.test/zintra/ws";
        o.site = "https://relay.test/zintra/";
        o.resume = std::string(kRoom) + "." + kKey;
        o.secret = kDigits;
        app = std::make_unique<App>(o, Platform{ui, clipboard, shell, dialer, desktop}, Texts(false), clock);
        host = std::make_shared<Host>(*app, std::make_unique<FakeLink>(relay));
        reader = std::jthread([h = host] { (void)h->run(); });
    }
    ~Rig() {
        relay->close("closed 1000");
        reader.join();
        host->connectionEnded();
        app->tasks().stopAndJoin();
        host.reset();
        app.reset();
    }

    void send(const std::string& text) { relay->sendText(text); }
    void send(const Bytes& bytes) { relay->sendBinary(bytes); }

    // The host's next pairing message (0xF1), skipping anything else it
    // sent. It comes from a task of the App, so the host has settled once
    // its reader is idle and no task runs.
    std::optional<Bytes> nextPakeA() {
        return nextFromHost([](const Bytes& m) { return !m.empty() && m[0] == msg::kPakeA; }, true);
    }
    // The host's verdict on a pairing answer (0xF3 confirm or 0xF4 fail),
    // which the reader writes itself before it reads on.
    std::optional<Bytes> nextVerdict() {
        return nextFromHost(
            [](const Bytes& m) { return !m.empty() && (m[0] == msg::kPakeConfirm || m[0] == msg::kPakeFail); }, false);
    }
    // The next host message wanted, or none once the host has settled
    // without it (or kHostReplyWait passed: a consent question or a session
    // keeps tasks running).
    template <typename Wanted>
    std::optional<Bytes> nextFromHost(Wanted wanted, bool fromTask) {
        const auto deadline = std::chrono::steady_clock::now() + kHostReplyWait;
        for (;;) {
            if (auto m = relay->nextBinary(kIdleCheck)) {
                if (wanted(*m)) return m;
                continue;
            }
            const bool settled = relay->hostIdle() && (!fromTask || app->tasks().running() == 0);
            if (settled || std::chrono::steady_clock::now() >= deadline) break;
        }
        // What was written before the host settled is in the pipe by now.
        while (auto m = relay->nextBinary(std::chrono::milliseconds::zero())) {
            if (wanted(*m)) return m;
        }
        return std::nullopt;
    }

    FakeUi ui;
    FakeClipboard clipboard;
    FakeShell shell;
    FakeDialer dialer;
    FakeDesktop desktop;
    Clock clock{1000.0};
    std::shared_ptr<RelayEnd> relay = std::make_shared<RelayEnd>();
    std::unique_ptr<App> app;
    std::shared_ptr<Host> host;
    std::jthread reader;
};

// Takes the viewer through a code pairing whose pakeA the host has sent.
void answerPairing(Rig& rig, ViewerCrypto& viewer, const Bytes& pakeA, const std::string& digits) {
    auto pakeB = viewer.answerPakeA(pakeA, kRoom, digits);
    if (!pakeB) return;
    rig.send(*pakeB);
    if (auto verdict = rig.nextVerdict(); verdict && (*verdict)[0] == msg::kPakeConfirm) {
        (void)viewer.acceptConfirm(*verdict);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto start = static_cast<Start>(in.ConsumeIntegralInRange<int>(0, 3));
    Rig rig;
    ViewerCrypto viewer;
    std::optional<Bytes> pakeA;
    std::optional<Bytes> lastSealed;

    if (start == Start::codePending) {
        rig.send(kControls[2]);
        pakeA = rig.nextPakeA();
    } else {
        viewer.useLinkFragment(std::string(kRoom) + "." + kKey);
        rig.send(kControls[1]);
        if (start != Start::keyedByLink) {
            if (start == Start::active) rig.ui.queueAnswer(true);
            rig.send(viewer.sealText(msg::kViewHello, R"({"Name":"Fuzz","H264":true})"));
            (void)rig.ui.waitForPrefix(start == Start::active ? "active 1" : "consent ");
        }
    }

    for (int i = 0; i < kMaxMessages && in.remaining_bytes() > 0; ++i) {
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
            case 0: {
                const std::size_t control = in.ConsumeIntegralInRange<std::size_t>(0, kControls.size() - 1);
                rig.send(kControls[control]);
                if (control == 2) pakeA = rig.nextPakeA();
                if (control == 1) viewer.useLinkFragment(std::string(kRoom) + "." + kKey);
                break;
            }
            case 1: rig.send(in.ConsumeRandomLengthString(256)); break;
            case 2: rig.send(bytesOf(in.ConsumeRandomLengthString(512))); break;
            case 3: {
                if (!viewer.keyed()) break;
                const auto type = in.ConsumeIntegral<std::uint8_t>();
                lastSealed = viewer.sealText(type, in.ConsumeRandomLengthString(512));
                rig.send(*lastSealed);
                break;
            }
            case 4: {
                if (!pakeA) break;
                const bool right = in.ConsumeBool();
                answerPairing(rig, viewer, *std::exchange(pakeA, std::nullopt), right ? kDigits : "54321");
                break;
            }
            case 5:
                if (lastSealed) rig.send(*lastSealed);
                break;
            case 6: {  // an answer to a consent question that may be open
                rig.ui.queueAnswer(in.ConsumeBool());
                break;
            }
        }
    }
    return 0;
}
