/*
 * Builds an App wired to the fakes, runs its connect loop on a background jthread, and gives tests
 * steps that play the relay and a viewer: accept a dial, pair by link or by code, send a hello
 * with a consent answer ready, and read the host's sealed replies. start must run before connect
 * and the pairing steps, since they need the loop to dial. TearDown first releases whatever can
 * hold the loop thread, then stops and joins it, and only then destroys the App. handled relies on
 * code messages being handled in order with all others.
 */
#include "host_fixture.hpp"

#include "host/messages.hpp"

namespace zintra::host::testing {

// Releasing open questions and held writes first lets a loop thread waiting in askConsent or
// writeBinary return, so the join can finish; joining before reset keeps the loop from touching a
// destroyed App.
void HostFixture::TearDown() {
    ui.keepQuestionsOpen(false);
    for (const auto& end : dialer.connections()) end->writes.release();
    if (loop.joinable()) {
        loop.request_stop();
        loop.join();
    }
    app.reset();
}

// The resume value is room and key joined by a dot, the same fragment pairByLink gives the viewer,
// and the secret is exactly five digits, so App resumes this identity instead of making a fresh
// one.
Options HostFixture::fixedIdentity() const {
    Options o = defaultOptions();
    o.relay = "wss://relay.test/zintra/ws";
    o.site = "https://relay.test/zintra/";
    o.resume = std::string(kRoom) + "." + kKey;
    o.secret = kDigits;
    return o;
}

// An empty relay marks the options as unset, so start() with defaults resumes the fixed identity.
void HostFixture::start(Options options, bool french) {
    if (options.relay.empty()) options = fixedIdentity();
    app = std::make_unique<App>(options, Platform{ui, clipboard, shell, dialer, desktop}, Texts(french), clock);
    // The jthread hands its stop token to connectLoop; TearDown's request_stop ends it.
    loop = std::jthread([this](std::stop_token stop) { app->connectLoop(stop); });
}

// Dials are answered in queued order, so index counts accepted dials: a second connection after a
// reconnect passes 1. An empty shortCode sends no code message.
std::shared_ptr<RelayEnd> HostFixture::connect(std::size_t index, const std::string& shortCode) {
    dialer.acceptNext();
    auto relay = dialer.waitConnected(index);
    EXPECT_TRUE(relay);
    if (relay && !shortCode.empty()) relay->sendText(R"({"T":"code","Code":")" + shortCode + R"("})");
    return relay;
}

ViewerCrypto HostFixture::pairByLink(RelayEnd& relay) {
    ViewerCrypto viewer;
    viewer.useLinkFragment(std::string(kRoom) + "." + kKey);
    relay.sendText(R"({"T":"peer","Mode":"link"})");
    return viewer;
}

// The host speaks first with its PAKE message; the viewer answers using the digits. The reply is
// confirmed only when its first byte is kPakeConfirm; any other reply is left for the test to
// check.
ViewerCrypto HostFixture::pairByCode(RelayEnd& relay, const std::string& digits) {
    ViewerCrypto viewer;
    relay.sendText(R"({"T":"peer","Mode":"code"})");
    auto pakeA = relay.nextBinary();
    EXPECT_TRUE(pakeA);
    if (!pakeA) return viewer;
    auto pakeB = viewer.answerPakeA(*pakeA, kRoom, digits);
    EXPECT_TRUE(pakeB);
    relay.sendBinary(*pakeB);
    auto answer = relay.nextBinary();
    EXPECT_TRUE(answer);
    if (answer && (*answer)[0] == msg::kPakeConfirm) {
        EXPECT_TRUE(viewer.acceptConfirm(*answer));
    }
    return viewer;
}

void HostFixture::helloAndAnswer(RelayEnd& relay, const ViewerCrypto& viewer, const std::string& name, bool accept) {
    // Queued before the hello, so the consent question takes this answer at once instead of
    // waiting for answer().
    ui.queueAnswer(accept);
    relay.sendBinary(viewer.sealText(msg::kViewHello, R"({"Name":")" + name + R"(","H264":true})"));
}

std::optional<Bytes> HostFixture::nextSealed(RelayEnd& relay, const ViewerCrypto& viewer) {
    auto m = relay.nextBinary();
    if (!m) return std::nullopt;
    return viewer.open(*m);
}

std::optional<std::string> HostFixture::nextState(RelayEnd& relay, const ViewerCrypto& viewer,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each pop waits only for the time left, so skipping many stream messages never stretches
        // the total past timeout; messages that do not open or are not state are dropped.
        auto m = relay.fromHost->pop(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!m) break;
        auto plain = viewer.open(std::span(reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()));
        if (plain && !plain->empty() && (*plain)[0] == msg::kState) return stateText(*plain);
    }
    return std::nullopt;
}

bool HostFixture::silent(RelayEnd& relay, std::chrono::milliseconds quiet) {
    // A message that does arrive is taken off the pipe and lost.
    return !relay.fromHost->pop(quiet).has_value();
}

void HostFixture::handled(RelayEnd& relay) {
    // A code message is handled in order with everything else and shows on
    // the window: a marker. The short code is four letters from the count.
    std::string marker = "MAAA";
    // Writes the count in base 26 into the last three letters, the first stays M: count 1 gives
    // MAAB, 27 gives MABB.
    for (int i = 3, n = ++markers_; i > 0; --i, n /= 26) marker[i] = static_cast<char>('A' + n % 26);
    relay.sendText(R"({"T":"code","Code":")" + marker + R"("})");
    // The window groups the code by three, so MABB shows as "code MAB B..." followed by the
    // digits.
    EXPECT_TRUE(ui.waitForPrefix("code " + marker.substr(0, 3) + " " + marker.substr(3))) << marker;
}

bool HostFixture::waitCaptured() {
    // About 3 s of real time in 10 ms steps; a monitor width of zero means nothing has been
    // captured yet.
    for (int i = 0; i < 300; ++i) {
        if (auto host = app->current(); host && host->monitor().W != 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string stateText(const Bytes& plain) {
    // A fixed text instead of an empty result makes a failed comparison readable.
    if (plain.empty() || plain[0] != msg::kState) return "not a state message";
    return std::string(plain.begin() + 1, plain.end());
}

}  // namespace zintra::host::testing
