/*
 * Table-driven check of parseWsUrl: well-formed ws and wss URLs must split into security flag,
 * host, port, request target and Host header, and each malformed URL must be refused.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

namespace zintra::net {
namespace {

struct UrlCase {
    const char* url;
    bool secure;
    const char* host;
    const char* port;
    const char* target;
    const char* hostHeader;
};

TEST(WsUrl, ParsesAndRejects) {
    // The cases show the defaults: wss gives port 443 and ws port 80, a missing path becomes "/",
    // and the Host header drops a default port but keeps IPv6 brackets.
    const UrlCase cases[] = {
        {"ws://127.0.0.1:8080/zintra/ws?role=host&room=abc", false, "127.0.0.1", "8080", "/zintra/ws?role=host&room=abc", "127.0.0.1:8080"},
        {"wss://relay.example/zintra/ws", true, "relay.example", "443", "/zintra/ws", "relay.example"},
        {"WSS://relay.example:443?x=1", true, "relay.example", "443", "/?x=1", "relay.example"},
        {"ws://[::1]:9000/a", false, "::1", "9000", "/a", "[::1]:9000"},
        {"ws://host", false, "host", "80", "/", "host"},
    };
    for (const auto& c : cases) {
        auto u = parseWsUrl(c.url);
        ASSERT_TRUE(u.ok()) << c.url << " " << u.message();
        EXPECT_EQ(u->secure, c.secure) << c.url;
        EXPECT_EQ(u->host, c.host) << c.url;
        EXPECT_EQ(u->port, c.port) << c.url;
        EXPECT_EQ(u->target, c.target) << c.url;
        EXPECT_EQ(u->hostHeader, c.hostHeader) << c.url;
    }
    // Wrong scheme, empty host, ports 0 and 70000, a non-digit port, user info, a fragment, an
    // unclosed IPv6 bracket and a space in the path must each fail.
    for (const char* url : {"http://host/", "ws://:80/", "ws://host:0/", "ws://host:70000/", "ws://host:80x/", "ws://user@host/", "ws://host/#frag", "ws://[::1/", "ws://host/a b"}) {
        EXPECT_FALSE(parseWsUrl(url).ok()) << url;
    }
}

}  // namespace
}  // namespace zintra::net
