#pragma once
// The PROXY protocol header a balancer (haproxy's send-proxy / send-proxy-v2)
// writes before anything else on a connection, naming the client it carries.
// A pure parser over the bytes received so far: it says whether they start
// with a header, need more bytes to tell, or are not a header at all, and
// how many bytes the header takes.

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zintra::relay {

// The longest header read: a v1 line is at most 107 bytes; a v2 header is 16
// bytes and its payload, which here may hold addresses and a few TLVs.
constexpr std::size_t kMaxProxyV1 = 107;
constexpr std::size_t kMaxProxyV2Payload = 512;
constexpr std::size_t kMaxProxyHeader = 16 + kMaxProxyV2Payload;

enum class ProxyHeaderStatus {
    incomplete,  // a header may start here: more bytes are needed to tell
    absent,      // the bytes are something else (TLS, HTTP): no header
    invalid,     // a header that is garbled, too long or of a version not known
    parsed,
};

struct ProxyHeader {
    ProxyHeaderStatus status = ProxyHeaderStatus::incomplete;
    std::size_t length = 0;  // bytes the header takes (parsed only)
    // The client's address; none for a header that names no client (v1
    // UNKNOWN, v2 LOCAL such as a balancer's health check, or an address
    // family other than IPv4/IPv6), where the connection's own peer counts.
    std::optional<boost::asio::ip::address> source;
    std::string error;  // why, when invalid
};

ProxyHeader parseProxyHeader(std::span<const std::uint8_t> bytes);

}  // namespace zintra::relay
