#pragma once
// A parsed ws:// or wss:// address: what the dialer needs to reach the server
// and what goes on the request line.

#include "util/result.hpp"

#include <string>
#include <string_view>

namespace zintra::net {

struct WsUrl {
    bool secure = false;       // wss
    std::string host;          // name or address, IPv6 without brackets
    std::string port;          // always set: explicit, or 80 / 443
    std::string target;        // path and query, at least "/"
    std::string hostHeader;    // Host header value: host, plus ":port" when not the default
};

// Accepts "ws://host[:port][/path][?query]" and the same with "wss://";
// IPv6 literals in brackets. Fragments are not allowed on WebSocket addresses.
Result<WsUrl> parseWsUrl(std::string_view url);

}  // namespace zintra::net
