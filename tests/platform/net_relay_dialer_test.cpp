/*
 * Starts a real relay server on a loopback port and dials it with NetRelayDialer. The tests check
 * that a link reads the relay's text messages and writes binary ones, that another thread can
 * close it, that it outlives its dialer, and that dialing a closed port fails.
 */
#include "platform/net/net_relay_dialer.hpp"

#include <gtest/gtest.h>

#include <future>

#include "relay/server.hpp"

namespace zintra::platform {
namespace {

using namespace std::chrono_literals;

class NetRelayDialerTest : public ::testing::Test {
protected:
    void SetUp() override {
        relay::RelayConfig config;
        config.address = "127.0.0.1";
        // Port 0 lets the system choose a free port; url() reads the actual port back from the
        // server after start.
        config.port = 0;
        config.threads = 1;
        server = std::make_unique<relay::Server>(config);
        auto started = server->start();
        ASSERT_TRUE(started.ok()) << started.message();
    }
    std::string url(const std::string& query) const {
        return "ws://127.0.0.1:" + std::to_string(server->port()) + "/zintra/ws?" + query;
    }

    std::unique_ptr<relay::Server> server;
    NetRelayDialer dialer;
};

TEST_F(NetRelayDialerTest, TheLinkCarriesTheRelaysTextMessages) {
    auto link = dialer.dial(url("role=host&room=AAAAAAAAAAAA&short="), 5s);
    ASSERT_TRUE(link.ok()) << link.message();
    (*link)->setReadLimit(1 << 20);
    // The first message sent to a host is text carrying a "code" field.
    auto m = (*link)->read();
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_TRUE(m->text);
    EXPECT_NE(m->data.find("\"code\""), std::string::npos) << m->data;
    EXPECT_TRUE((*link)->writeBinary("ping", 5s).ok());
}

TEST_F(NetRelayDialerTest, CloseNowEndsABlockedRead) {
    auto link = dialer.dial(url("role=host&room=BBBBBBBBBBBB&short="), 5s);
    ASSERT_TRUE(link.ok()) << link.message();
    ASSERT_TRUE((*link)->read().ok());  // the code
    // No second message arrives, so this read blocks on its own thread. closeNow from the test
    // thread must end it with an error within ten seconds, and later writes fail.
    auto blocked = std::async(std::launch::async, [&] { return (*link)->read(); });
    (*link)->closeNow();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(blocked.get().ok());
    EXPECT_FALSE((*link)->writeBinary("late", 1s).ok());
}

TEST_F(NetRelayDialerTest, ALinkOutlivesItsDialer) {
    std::unique_ptr<host::RelayLink> link;
    {
        NetRelayDialer shortLived;
        auto l = shortLived.dial(url("role=host&room=CCCCCCCCCCCC&short="), 5s);
        ASSERT_TRUE(l.ok()) << l.message();
        // The link is moved out before the dialer is destroyed at the end of the block.
        link = std::move(*l);
    }
    auto m = link->read();
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_TRUE(m->text);
}

TEST_F(NetRelayDialerTest, DialingWhereNothingListensFails) {
    const auto port = server->port();
    // Destroying the server closes its listener, so nothing accepts on that port.
    server.reset();
    auto link = dialer.dial("ws://127.0.0.1:" + std::to_string(port) + "/zintra/ws?role=host", 5s);
    EXPECT_FALSE(link.ok());
}

}  // namespace
}  // namespace zintra::platform
