#pragma once
// Reads a PROXY protocol header off a connection from a trusted balancer
// before any TLS or HTTP: the bytes are looked at without being taken
// (MSG_PEEK) until they show a header or show there is none, and only the
// header itself is then read, so whatever follows stays for the session.
// Bounded by kMaxProxyHeader bytes and a deadline.

#include "relay/proxy_header.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <string_view>

namespace zintra::relay {

// header.status is parsed, absent, or invalid (also for a connection that
// closed, failed or stayed silent past the deadline with a header unfinished:
// then header.length is 0 and header.error begins with kConnectionEnded).
inline constexpr std::string_view kConnectionEnded = "connection ";
using ProxyHeaderDone = std::function<void(boost::asio::ip::tcp::socket socket, ProxyHeader header)>;

void readProxyHeader(boost::asio::ip::tcp::socket socket, std::chrono::milliseconds deadline, ProxyHeaderDone done);

}  // namespace zintra::relay
