#pragma once
// A host core wired to fakes, running its connection loop on a clock a
// hundred times faster than real time.

#include <gtest/gtest.h>

#include <thread>

#include "fakes.hpp"
#include "host/app.hpp"
#include "host/host.hpp"
#include "viewer_crypto.hpp"

namespace zintra::host::testing {

using zintra::testing::Bytes;
using zintra::testing::ViewerCrypto;

class HostFixture : public ::testing::Test {
protected:
    HostFixture() = default;
    // A fixture whose clock runs `speed` times faster than real time.
    explicit HostFixture(double speed) : clock(speed) {}

    FakeUi ui;
    FakeClipboard clipboard;
    FakeShell shell;
    FakeDialer dialer;
    FakeDesktop desktop;
    Clock clock{100.0};
    std::unique_ptr<App> app;
    std::jthread loop;

    void TearDown() override;

    // Builds the App (resuming a fixed identity unless told otherwise) and starts its loop.
    void start(Options options = {}, bool french = false);
    Options fixedIdentity() const;

    // Accepts the next dial and waits for the connection; sends the code message.
    std::shared_ptr<RelayEnd> connect(std::size_t index = 0, const std::string& shortCode = "ABCD");
    // Pairs a viewer on `relay` by link or by code.
    ViewerCrypto pairByLink(RelayEnd& relay);
    ViewerCrypto pairByCode(RelayEnd& relay, const std::string& digits);
    // Sends a viewHello and answers the consent question.
    void helloAndAnswer(RelayEnd& relay, const ViewerCrypto& viewer, const std::string& name, bool accept);
    // The next sealed message from the host, opened.
    std::optional<Bytes> nextSealed(RelayEnd& relay, const ViewerCrypto& viewer);
    // The next state message from the host, skipping stream messages.
    std::optional<std::string> nextState(RelayEnd& relay, const ViewerCrypto& viewer,
                                         std::chrono::milliseconds timeout = 2s);
    // True when the host sends nothing within `quiet`.
    bool silent(RelayEnd& relay, std::chrono::milliseconds quiet = 150ms);
    // Returns once the host's reader has handled everything sent before on `relay`.
    void handled(RelayEnd& relay);
    // Waits until the current record has captured once (input is taken from then on).
    bool waitCaptured();

private:
    int markers_ = 0;
};

inline constexpr char kRoom[] = "abcdefghijkl";
inline constexpr char kKey[] = "0123456789-_ABCDEFGHIJ";
inline constexpr char kDigits[] = "12345";

std::string stateText(const Bytes& plain);

}  // namespace zintra::host::testing
