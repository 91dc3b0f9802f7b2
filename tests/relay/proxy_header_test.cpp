// The PROXY protocol parser and the trusted-balancer rules, as tables: what
// a balancer (or someone posing as one) may write, and what the relay takes
// from it.

#include "relay/proxy_header.hpp"
#include "relay/trusted_proxies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zintra::relay {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = ProxyHeaderStatus;

// The string's bytes as they are, with no terminator.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The fixed prefix that v2() puts before every v2 header; the garbled-signature case changes its
// final byte.
const Bytes kSignature{0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

// A v2 header: version/command byte, family byte, then payload (its length written as given).
Bytes v2(std::uint8_t versionCommand, std::uint8_t family, const Bytes& payload, std::optional<std::size_t> length = {}) {
    Bytes out = kSignature;
    // A given length lets a case declare more payload than it supplies, as in the truncated case:
    // 12 declared, 6 given.
    const std::size_t n = length.value_or(payload.size());
    // The length is written big-endian in two bytes: n = 600 gives 0x02 then 0x58.
    out.insert(out.end(), {versionCommand, family, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes v4Payload() { return {203, 0, 113, 7, 10, 0, 0, 1, 0xC3, 0x50, 0x01, 0xBB}; }
Bytes v6Payload() {
    Bytes p{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    // Padded with zeros to 36 bytes, so the v2 IPv6 header is 16 + 36 = 52 bytes long.
    p.resize(36, 0);
    return p;
}
// Appends tail; the garbled-signature case passes an empty tail, leaving its bytes unchanged.
Bytes withTail(Bytes b, std::string_view tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// length and source are checked only for parsed cases; a source of "" means the header must carry
// no address.
struct Case {
    const char* name;
    Bytes bytes;
    Status status;
    std::size_t length = 0;
    const char* source = "";  // "" for none
};

TEST(ProxyHeader, TableOfHeaders) {
    // A v1 header's length is its whole line including CRLF; in the first case the request after
    // it is not counted.
    const std::string v1 = "PROXY TCP4 198.51.100.22 10.0.0.1 35646 443\r\n";
    const std::string v1six = "PROXY TCP6 2001:db8::1 2001:db8::2 35646 443\r\n";
    const Bytes ipv4 = v4Payload();
    // A declared payload of 600 bytes is rejected as oversized, while the 216-byte UNIX payload is
    // parsed.
    Bytes v2TooLong = v2(0x21, 0x11, Bytes(600, 0));
    Bytes v2WithTlvs = v4Payload();
    // Five bytes after the addresses make the payload 17 bytes and the header 16 + 17 = 33, while
    // the source stays the same.
    v2WithTlvs.insert(v2WithTlvs.end(), {0x04, 0x00, 0x02, 'h', 'i'});  // a TLV after the addresses
    // incomplete means more bytes might still complete a header ("PRO"), invalid means they
    // cannot, and absent means no header starts here, as with "POST" or a TLS hello; "PROXY
    // UNKNOWN\r\n" is 15 bytes.
    const std::vector<Case> cases{
        {"v1 IPv4, request after it", text(v1 + "GET / HTTP/1.1\r\n"), Status::parsed, v1.size(), "198.51.100.22"},
        {"v1 IPv6", text(v1six), Status::parsed, v1six.size(), "2001:db8::1"},
        {"v1 UNKNOWN", text("PROXY UNKNOWN\r\n"), Status::parsed, 15},
        {"v1 UNKNOWN with addresses", text("PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n"), Status::parsed, 35},
        {"v1 truncated", text("PROXY TCP4 198.51.100.22 10.0"), Status::incomplete},
        {"v1 only its first letters", text("PRO"), Status::incomplete},
        {"v1 garbled address", text("PROXY TCP4 198.51.100.x 10.0.0.1 1 2\r\n"), Status::invalid},
        {"v1 IPv6 address under TCP4", text("PROXY TCP4 2001:db8::1 10.0.0.1 1 2\r\n"), Status::invalid},
        {"v1 port out of range", text("PROXY TCP4 198.51.100.22 10.0.0.1 65536 443\r\n"), Status::invalid},
        {"v1 missing field", text("PROXY TCP4 198.51.100.22 10.0.0.1 443\r\n"), Status::invalid},
        {"v1 double space", text("PROXY TCP4  198.51.100.22 10.0.0.1 1 443\r\n"), Status::invalid},
        {"v1 unknown protocol", text("PROXY UDP4 198.51.100.22 10.0.0.1 1 2\r\n"), Status::invalid},
        {"v1 bare line feed", text("PROXY TCP4 198.51.100.22 10.0.0.1 1 2\n"), Status::invalid},
        {"v1 oversized", text("PROXY TCP4 " + std::string(120, '1')), Status::invalid},
        {"v2 IPv4", v2(0x21, 0x11, v4Payload()), Status::parsed, 28, "203.0.113.7"},
        {"v2 IPv4 with TLVs", v2(0x21, 0x11, v2WithTlvs), Status::parsed, 16 + v2WithTlvs.size(), "203.0.113.7"},
        {"v2 IPv6", v2(0x21, 0x21, v6Payload()), Status::parsed, 52, "2001:db8::42"},
        {"v2 LOCAL (a health check)", v2(0x20, 0x00, {}), Status::parsed, 16},
        {"v2 LOCAL with addresses", v2(0x20, 0x11, v4Payload()), Status::parsed, 28},
        {"v2 UNIX family", v2(0x21, 0x31, Bytes(216, 0)), Status::parsed, 232},
        {"v2 UNSPEC family", v2(0x21, 0x00, {}), Status::parsed, 16},
        {"v2 unknown family", v2(0x21, 0x41, v4Payload()), Status::invalid},
        {"v2 unknown transport", v2(0x21, 0x13, v4Payload()), Status::invalid},
        {"v2 signature only", kSignature, Status::incomplete},
        {"v2 part of the signature", Bytes(kSignature.begin(), kSignature.begin() + 5), Status::incomplete},
        {"v2 payload truncated", v2(0x21, 0x11, Bytes(ipv4.begin(), ipv4.begin() + 6), 12), Status::incomplete},
        {"v2 IPv4 addresses shorter than their family", v2(0x21, 0x11, Bytes(8, 1)), Status::invalid},
        {"v2 IPv6 addresses shorter than their family", v2(0x21, 0x21, Bytes(20, 1)), Status::invalid},
        {"v2 version 1", v2(0x11, 0x11, v4Payload()), Status::invalid},
        {"v2 unknown command", v2(0x22, 0x11, v4Payload()), Status::invalid},
        {"v2 oversized", v2TooLong, Status::invalid},
        {"signature garbled", withTail(Bytes{0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x55}, ""),
         Status::absent},
        {"plain HTTP", text("GET /zintra/ HTTP/1.1\r\n"), Status::absent},
        {"HTTP POST (starts with P)", text("POST / HTTP/1.1\r\n"), Status::absent},
        {"TLS client hello", Bytes{0x16, 0x03, 0x01, 0x02, 0x00}, Status::absent},
        {"nothing yet", Bytes{}, Status::incomplete},
    };
    for (const auto& c : cases) {
        // Names the case in any failure output, and the parser's error is printed when the status
        // differs.
        SCOPED_TRACE(c.name);
        const auto header = parseProxyHeader(c.bytes);
        EXPECT_EQ(header.status, c.status) << header.error;
        // Only parsed cases define a length and a source.
        if (c.status != Status::parsed) continue;
        EXPECT_EQ(header.length, c.length);
        // A missing source compares as "", so the LOCAL, UNKNOWN, UNIX and UNSPEC cases assert
        // that no address is taken.
        EXPECT_EQ(header.source ? header.source->to_string() : "", c.source);
    }
}

TEST(TrustedProxies, RangesAndForwardedFor) {
    // Prefixes beyond 32 or 128 bits, an empty prefix and a host name are rejected.
    EXPECT_FALSE(TrustedProxies::parse("10.0.0.0/33").ok());
    EXPECT_FALSE(TrustedProxies::parse("10.0.0.0/").ok());
    EXPECT_FALSE(TrustedProxies::parse("balancer.internal").ok());
    EXPECT_FALSE(TrustedProxies::parse("2001:db8::/129").ok());
    EXPECT_TRUE(TrustedProxies().empty());

    // Spaces around entries are accepted, and so is a range written as an IPv4-mapped IPv6 prefix.
    auto trusted = TrustedProxies::parse(" 10.1.0.0/16, 192.0.2.7 ,2001:db8:aa::/48,::ffff:198.51.100.0/120");
    ASSERT_TRUE(trusted.ok()) << trusted.message();
    namespace ip = boost::asio::ip;
    const std::vector<std::pair<const char*, bool>> members{
        {"10.1.255.3", true},        {"10.2.0.1", false},       {"192.0.2.7", true},
        {"192.0.2.8", false},        {"::ffff:10.1.0.9", true}, {"2001:db8:aa:ff::1", true},
        {"2001:db8:ab::1", false},   {"198.51.100.200", true},  {"198.51.101.1", false},
    };
    for (const auto& [address, in] : members) {
        EXPECT_EQ(trusted->contains(ip::make_address(address)), in) << address;
    }

    // The right-most address that is not a trusted proxy; whatever lies left of it is the client's to forge.
    const std::vector<std::pair<const char*, const char*>> forwarded{
        {"203.0.113.5", "203.0.113.5"},
        {"6.6.6.6, 203.0.113.5", "203.0.113.5"},                 // a forged entry left of the real one
        {"203.0.113.5, 10.1.0.2", "203.0.113.5"},                // through a second trusted hop
        {"203.0.113.5,10.1.0.2,192.0.2.7", "203.0.113.5"},
        {"[2001:db8::5]:4711, 10.1.0.2", "2001:db8::5"},
        {"203.0.113.5:4711", "203.0.113.5"},
        {" 2001:db8::9 ", "2001:db8::9"},
        {"10.1.0.2, 192.0.2.7", ""},                              // only proxies
        {"", ""},
        {"6.6.6.6, not-an-address", ""},                          // the right-most untrusted entry is garbage
        {"6.6.6.6, , 10.1.0.2", ""},
    };
    for (const auto& [header, client] : forwarded) {
        // The result is an optional address; entries with a port or brackets are reduced to the
        // bare address, and an empty result compares as "".
        const auto got = forwardedClient(header, *trusted);
        EXPECT_EQ(got ? got->to_string() : "", client) << '"' << header << '"';
    }
    // Trusting no one, the header names its right-most entry; the relay only reads it from trusted peers.
    EXPECT_EQ(forwardedClient("6.6.6.6, 10.1.0.2", TrustedProxies())->to_string(), "10.1.0.2");
}

}  // namespace
}  // namespace zintra::relay
