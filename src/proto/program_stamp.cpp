/*
 * Encodes and decodes a fixed-size stamp area: a header line, then key=value lines for origin,
 * helper and channel, padded with zeros to kStampAreaSize. decodeStamp parses the lines and then
 * runs the result back through encodeStamp, so it accepts only stamps that encodeStamp itself
 * would produce. flagsOf turns a stamp into command-line flags, deriving a ws or wss relay address
 * and a site address from the origin.
 */
#include "proto/program_stamp.hpp"

#include <algorithm>

namespace zintra::proto {
namespace {

constexpr std::string_view kHeader = "zintra-stamp 1\n";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks a host name: at most 253 characters, made of labels of 1 to 63 letters, digits or
// hyphens, with no hyphen at either end of a label. A trailing dot fails because it leaves an
// empty last label.
bool validHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t label = 0;
    // i runs one past the end so that the last label is checked too.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (label == 0 || label > 63) return false;
            // host[i-1] is the label's last character and host[i-label] its first. For example,
            // "a-.b" fails at i = 2.
            if (host[i - 1] == '-' || host[i - label] == '-') return false;
            label = 0;
        } else if (isAlnum(host[i]) || host[i] == '-') {
            ++label;
        } else {
            return false;
        }
    }
    return true;
}

// Checks only the character set, the length (2 to 45) and the presence of a colon, not the
// structure of the address.
bool validIpv6(std::string_view inner) {
    if (inner.size() < 2 || inner.size() > 45) return false;
    return std::all_of(inner.begin(), inner.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; }) &&
           inner.find(':') != std::string_view::npos;
}

bool validPort(std::string_view port) {
    // A leading zero is refused, so "0" itself fails. Five digits cannot overflow an unsigned
    // value, and "65536" fails the final comparison.
    if (port.empty() || port.size() > 5 || port[0] == '0') return false;
    unsigned value = 0;
    for (char c : port) {
        if (!isDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

bool validHostPort(std::string_view hostPort) {
    std::string_view host = hostPort, port;
    if (hostPort.starts_with('[')) {
        const auto close = hostPort.find(']');
        // A bracketed IPv6 address may be followed by nothing or by ":port".
        if (close == std::string_view::npos || !validIpv6(hostPort.substr(1, close - 1))) return false;
        const std::string_view rest = hostPort.substr(close + 1);
        if (rest.empty()) return true;
        return rest[0] == ':' && validPort(rest.substr(1));
    }
    // The first colon splits host from port; an unbracketed host containing a second colon fails,
    // because its port then holds a ':'.
    if (const auto colon = hostPort.find(':'); colon != std::string_view::npos) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
        if (!validPort(port)) return false;
    }
    return validHostName(host);
}

// Length of the UTF-8 character starting at s[i], 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Lead bytes are accepted only in the ranges ASCII, C2–DF, E0–EF and F0–F4.
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the string gives 0.
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        // Each continuation byte must have the form 10xxxxxx.
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    return n;
}

bool validWord(std::string_view w) {
    // A word is 1 to 128 letters, digits, '_' or '-'.
    return !w.empty() && w.size() <= 128 &&
           std::all_of(w.begin(), w.end(), [](char c) { return isAlnum(c) || c == '_' || c == '-'; });
}

// Both helpers assume an origin that passed validOrigin, so "://" is present.
std::string_view scheme(std::string_view origin) { return origin.substr(0, origin.find("://")); }
std::string_view hostPartOf(std::string_view origin) { return origin.substr(origin.find("://") + 3); }

}  // namespace

bool validOrigin(std::string_view origin) {
    const auto sep = origin.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string_view s = origin.substr(0, sep);
    // Only http and https origins are accepted.
    return (s == "http" || s == "https") && validHostPort(origin.substr(sep + 3));
}

std::string cleanStampHelper(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8Length(name, i);
        // Any invalid UTF-8 empties the whole name.
        if (n == 0) return {};
        const auto b = static_cast<unsigned char>(name[i]);
        // ASCII control characters are dropped; multi-byte characters are kept.
        const bool control = n == 1 && (b < 0x20 || b == 0x7F);
        if (!control) {
            // Stops at a whole-character boundary once kStampHelperMax would be exceeded;
            // everything after that is dropped.
            if (out.size() + n > kStampHelperMax) break;
            out.append(name.substr(i, n));
        }
        i += n;
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    // Trims spaces at both ends; for example, "  ab\tc " becomes "abc".
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

bool validStampChannel(std::string_view channel) {
    const auto dot = channel.find('.');
    return dot != std::string_view::npos && validWord(channel.substr(0, dot)) && validWord(channel.substr(dot + 1));
}

std::optional<std::string> encodeStamp(const ProgramStamp& stamp) {
    // The helper must already be in cleaned form, so encoding never changes it silently.
    if (!validOrigin(stamp.origin) || cleanStampHelper(stamp.helper) != stamp.helper) return std::nullopt;
    // The channel must be word.word, split at the first dot, so "a.b.c" fails.
    if (!stamp.channel.empty() && !validStampChannel(stamp.channel)) return std::nullopt;
    std::string text(kHeader);
    text += "origin=" + stamp.origin + "\n";
    if (!stamp.helper.empty()) text += "helper=" + stamp.helper + "\n";
    if (!stamp.channel.empty()) text += "channel=" + stamp.channel + "\n";
    // Using >= keeps at least one zero byte, which decodeStamp requires at the end of the area.
    if (text.size() >= kStampAreaSize) return std::nullopt;
    text.resize(kStampAreaSize, '\0');
    return text;
}

std::optional<ProgramStamp> decodeStamp(std::span<const std::uint8_t> area) {
    // The text ends at the first zero byte, and every byte after it must be zero; an area with no
    // zero byte is refused.
    const auto end = std::find(area.begin(), area.end(), std::uint8_t{0});
    if (end == area.end()) return std::nullopt;  // the last byte is always 0
    if (std::any_of(end, area.end(), [](std::uint8_t b) { return b != 0; })) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(area.data()), static_cast<std::size_t>(end - area.begin()));
    if (!text.starts_with(kHeader)) return std::nullopt;
    text.remove_prefix(kHeader.size());
    ProgramStamp stamp;
    bool hasOrigin = false, hasHelper = false, hasChannel = false;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        // Every line, including the last one, must end with a newline.
        if (newline == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        // A key that appears twice is refused.
        auto take = [&](bool& seen, std::string& field) {
            if (seen) return false;
            seen = true;
            field = std::string(value);
            return true;
        };
        if (key == "origin" ? !take(hasOrigin, stamp.origin)
            : key == "helper"  ? !take(hasHelper, stamp.helper)
            : key == "channel" ? !take(hasChannel, stamp.channel)
                               : true) {
            return std::nullopt;
        }
    }
    // Re-encoding checks the origin, helper, channel and total size in one place.
    if (!hasOrigin || !encodeStamp(stamp)) return std::nullopt;
    // "helper=" with an empty value is refused, because encodeStamp would leave the line out and
    // the round trip would differ.
    if (hasHelper && stamp.helper.empty()) return std::nullopt;
    if (hasChannel && stamp.channel.empty()) return std::nullopt;
    return stamp;
}

std::string relayAddressOf(std::string_view origin) {
    return std::string(scheme(origin) == "https" ? "wss://" : "ws://") + std::string(hostPartOf(origin)) + "/zintra/ws";
}

std::string siteAddressOf(std::string_view origin) { return std::string(origin) + "/zintra/"; }

std::vector<std::string> flagsOf(const ProgramStamp& stamp) {
    std::vector<std::string> flags = {"-relay", relayAddressOf(stamp.origin), "-site", siteAddressOf(stamp.origin)};
    // The helper and channel flags are added only when those fields are set, after the relay and
    // site flags.
    if (!stamp.helper.empty()) flags.insert(flags.end(), {"-helper-name", stamp.helper});
    if (!stamp.channel.empty()) flags.insert(flags.end(), {"-channel", stamp.channel});
    return flags;
}

}  // namespace zintra::proto
