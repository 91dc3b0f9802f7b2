#include "relay/trusted_proxies.hpp"

#include <charconv>

namespace zintra::relay {

namespace {

namespace ip = boost::asio::ip;

ip::address unmapped(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<ip::address> addressOf(std::string_view text) {
    text = trim(text);
    // "[v6]" or "[v6]:port" as some proxies write it; "v4:port" likewise.
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        text = text.substr(1, close - 1);
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        text = text.substr(0, colon);
    }
    boost::system::error_code ec;
    const auto address = ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return unmapped(address);
}

// True when the first bits bits of a and b agree. With bits 0 nothing is compared, and every
// address of the family matches.
bool samePrefix(const unsigned char* a, const unsigned char* b, unsigned bits) {
    for (unsigned i = 0; i < bits / 8; ++i) {
        if (a[i] != b[i]) return false;
    }
    if (bits % 8 == 0) return true;
    // Compares the high bits of the partial byte. For bits 20, two whole bytes must match, then
    // mask 0xF0 compares the top four bits of byte 2.
    const auto mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
    return (a[bits / 8] & mask) == (b[bits / 8] & mask);
}

}  // namespace

Result<TrustedProxies> TrustedProxies::parse(std::string_view list) {
    TrustedProxies out;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view item = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        // Empty items, as from "a,,b" or a trailing comma, are skipped.
        if (item.empty()) continue;
        const auto slash = item.find('/');
        boost::system::error_code ec;
        const auto network = ip::make_address(std::string(item.substr(0, slash)), ec);
        if (ec) return Error{"bad address in trusted proxies: " + std::string(item)};
        // An IPv4-mapped range (::ffff:a.b.c.d/120) is kept as the IPv4 range it covers.
        const bool mapped = network.is_v6() && network.to_v6().is_v4_mapped();
        // Without a slash an entry is a single host: /32 for IPv4, /128 for IPv6.
        const unsigned bitsGiven = network.is_v4() ? 32u : 128u;
        unsigned prefix = bitsGiven;
        if (slash != std::string_view::npos) {
            const auto bits = item.substr(slash + 1);
            const auto [ptr, pec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
            if (bits.empty() || pec != std::errc() || ptr != bits.data() + bits.size() || prefix > bitsGiven ||
                (mapped && prefix < 96)) {
                return Error{"bad prefix length in trusted proxies: " + std::string(item)};
            }
        }
        const Range range{unmapped(network), mapped ? prefix - 96 : prefix};
        out.ranges_.push_back(range);
    }
    return out;
}

bool TrustedProxies::contains(const ip::address& address) const {
    const auto plain = unmapped(address);
    for (const auto& range : ranges_) {
        // Families never match each other. The address was unmapped first, so a mapped client is
        // checked against IPv4 ranges.
        if (range.network.is_v4() != plain.is_v4()) continue;
        if (plain.is_v4()) {
            const auto a = plain.to_v4().to_bytes(), b = range.network.to_v4().to_bytes();
            if (samePrefix(a.data(), b.data(), range.prefix)) return true;
        } else {
            const auto a = plain.to_v6().to_bytes(), b = range.network.to_v6().to_bytes();
            if (samePrefix(a.data(), b.data(), range.prefix)) return true;
        }
    }
    return false;
}

std::string TrustedProxies::describe() const {
    std::string out;
    for (const auto& range : ranges_) {
        if (!out.empty()) out += ',';
        out += range.network.to_string() + "/" + std::to_string(range.prefix);
    }
    return out;
}

std::optional<ip::address> forwardedClient(std::string_view forwardedFor, const TrustedProxies& trusted) {
    while (!trim(forwardedFor).empty()) {
        const auto comma = forwardedFor.rfind(',');
        const std::string_view item = comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
        forwardedFor = comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
        const auto address = addressOf(item);
        if (!address) return std::nullopt;
        if (!trusted.contains(*address)) return address;
    }
    return std::nullopt;
}

}  // namespace zintra::relay
