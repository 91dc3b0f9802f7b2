/*
 * Sorts the bytes received so far on a connection into four outcomes: a PROXY v1 text line, a v2
 * binary header, not yet decidable, or something else. parseProxyHeader picks the version by
 * whether the bytes agree with the v2 signature or the v1 prefix as far as they go, so a short
 * read counts as incomplete rather than absent. parseV1 and parseV2 then check the header and
 * report its length and, where it names one, the client's source address. The helpers at the top
 * build each of the four results.
 */
#include "relay/proxy_header.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace zintra::relay {

namespace {

constexpr std::array<std::uint8_t, 12> kV2Signature{0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                    0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::string_view kV1Prefix = "PROXY ";

ProxyHeader invalid(std::string why) { return {ProxyHeaderStatus::invalid, 0, std::nullopt, std::move(why)}; }
// A default ProxyHeader already has status incomplete and length 0.
ProxyHeader incomplete() { return {}; }
ProxyHeader absent() { return {ProxyHeaderStatus::absent, 0, std::nullopt, {}}; }
ProxyHeader parsed(std::size_t length, std::optional<boost::asio::ip::address> source = std::nullopt) {
    return {ProxyHeaderStatus::parsed, length, source, {}};
}

// bytes is a prefix of what (or what a prefix of bytes).
template <typename Range>
bool startsAlike(std::span<const std::uint8_t> bytes, const Range& what) {
    // Compares only as many bytes as both hold, so a read of just "PRO" counts as alike with
    // "PROXY ".
    const std::size_t n = std::min(bytes.size(), std::size(what));
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), std::begin(what));
}

bool validPort(std::string_view text) {
    // Rejects an empty port, more than five digits, and leading zeros such as "080"; a lone "0"
    // passes.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
    unsigned port = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && ptr == text.data() + text.size() && port <= 65535;
}

// "PROXY TCP4 SRC DST SPORT DPORT\r\n", "PROXY TCP6 ...", "PROXY UNKNOWN[ anything]\r\n".
ProxyHeader parseV1(std::span<const std::uint8_t> bytes) {
    // The window stops at kMaxProxyV1 bytes, so the search for CRLF never looks past the longest
    // legal line.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kMaxProxyV1));
    const auto end = text.find("\r\n");
    if (end == std::string_view::npos) {
        // A full 107-byte window with no CRLF can never become a valid line, so waiting for more
        // bytes would be pointless.
        if (bytes.size() >= kMaxProxyV1) return invalid("v1 line too long");
        if (text.find('\n') != std::string_view::npos) return invalid("v1 line ends without CR");
        return incomplete();
    }
    const std::string_view line = text.substr(kV1Prefix.size(), end - kV1Prefix.size());
    const std::size_t length = end + 2;
    if (line == "UNKNOWN" || line.starts_with("UNKNOWN ")) return parsed(length);

    std::array<std::string_view, 5> fields;
    std::size_t count = 0, start = 0;
    // An empty field (a double, leading or trailing space) or a sixth field fails inside the loop.
    while (start <= line.size()) {
        const auto space = line.find(' ', start);
        const auto field = line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (count == fields.size() || field.empty()) return invalid("v1 line malformed");
        fields[count++] = field;
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (count != fields.size()) return invalid("v1 line malformed");
    const bool v4 = fields[0] == "TCP4";
    if (!v4 && fields[0] != "TCP6") return invalid("v1 protocol unknown");
    boost::system::error_code ec;
    const auto source = boost::asio::ip::make_address(std::string(fields[1]), ec);
    // The address family must match the declared protocol: TCP4 with an IPv6 address fails.
    if (ec || source.is_v4() != v4) return invalid("v1 source address malformed");
    const auto destination = boost::asio::ip::make_address(std::string(fields[2]), ec);
    if (ec || destination.is_v4() != v4) return invalid("v1 destination address malformed");
    if (!validPort(fields[3]) || !validPort(fields[4])) return invalid("v1 port malformed");
    return parsed(length, source);
}

ProxyHeader parseV2(std::span<const std::uint8_t> bytes) {
    // The fixed part is 16 bytes: the 12-byte signature, version/command, family, then a
    // big-endian payload length (0x00 0x0C gives 12).
    if (bytes.size() < 16) return incomplete();
    const std::uint8_t versionCommand = bytes[12];
    const std::uint8_t family = bytes[13];
    const std::size_t payload = (std::size_t{bytes[14]} << 8) | bytes[15];
    if ((versionCommand >> 4) != 2) return invalid("v2 version unknown");
    const std::uint8_t command = versionCommand & 0x0F;
    if (command > 1) return invalid("v2 command unknown");
    // The declared size is checked before waiting for the payload, so a huge length fails at once
    // instead of staying incomplete.
    if (payload > kMaxProxyV2Payload) return invalid("v2 header too long");
    if (bytes.size() < 16 + payload) return incomplete();
    const std::size_t length = 16 + payload;
    // LOCAL skips its addresses, but length still covers the payload.
    if (command == 0) return parsed(length);  // LOCAL: the balancer speaking for itself

    const auto addresses = bytes.subspan(16, payload);
    const std::uint8_t addressFamily = family >> 4;
    const std::uint8_t transport = family & 0x0F;
    if (transport > 2) return invalid("v2 transport unknown");
    if (addressFamily > 3) return invalid("v2 address family unknown");
    if (addressFamily == 1) {
        // The IPv4 block is 12 bytes (two addresses and two ports); only the source is taken, and
        // extra TLV bytes are counted in length but ignored.
        if (payload < 12) return invalid("v2 IPv4 addresses truncated");
        boost::asio::ip::address_v4::bytes_type raw;
        std::copy_n(addresses.begin(), 4, raw.begin());
        return parsed(length, boost::asio::ip::address_v4(raw));
    }
    if (addressFamily == 2) {
        // 36 bytes is two 16-byte addresses plus two 2-byte ports.
        if (payload < 36) return invalid("v2 IPv6 addresses truncated");
        boost::asio::ip::address_v6::bytes_type raw;
        std::copy_n(addresses.begin(), 16, raw.begin());
        return parsed(length, boost::asio::ip::address_v6(raw));
    }
    // UNSPEC or a UNIX socket: no client address to take.
    return parsed(length);
}

}  // namespace

ProxyHeader parseProxyHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return incomplete();
    if (startsAlike(bytes, kV2Signature)) {
        // parseV2 reads from byte 12, so the whole signature must be there first.
        return bytes.size() < kV2Signature.size() ? incomplete() : parseV2(bytes);
    }
    if (startsAlike(bytes, kV1Prefix)) return bytes.size() < kV1Prefix.size() ? incomplete() : parseV1(bytes);
    return absent();
}

}  // namespace zintra::relay
