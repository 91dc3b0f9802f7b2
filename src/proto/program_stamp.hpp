#pragma once
// The stamp a relay writes into the Windows program it serves, so that the
// program reaches that relay and names the helper without any flag.
//
// The program carries a block: kStampMarker (16 bytes, found once in the
// file), then kStampAreaSize bytes that are zero as built. The relay writes
// into the area, as it serves the download, the text
//
//   zintra-stamp 1\n
//   origin=<http|https>://<host>[:<port>]\n
//   helper=<name>\n              (optional)
//   channel=<id>.<key>\n         (optional)
//
// followed by zeros (the area's last byte always stays 0). Both ends check
// every field strictly: a stamp can only point the program at one relay
// (its WebSocket and pages under /zintra/), name the helper and give the
// help channel, as the -relay, -site, -helper-name and -channel flags can.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zintra::proto {

inline constexpr std::array<std::uint8_t, 16> kStampMarker = {'Z',  'i',  'n',  't',  'r',  'a',  'S',  't',
                                                               'a',  'm',  'p',  0x01, 0x9E, 0x3B, 0xC7, 0x52};
inline constexpr std::size_t kStampAreaSize = 1024;
// Bytes of UTF-8 kept of a helper's name.
inline constexpr std::size_t kStampHelperMax = 64;

struct ProgramStamp {
    std::string origin;   // "https://relay.example.org", "http://127.0.0.1:8080"
    std::string helper;   // may be empty
    std::string channel;  // "<id>.<key>", may be empty
    bool operator==(const ProgramStamp&) const = default;
};

// http:// or https://, then a host name (letters, digits, '-', '.'), an IPv4
// address or a bracketed IPv6 address, then an optional :port (1-65535);
// nothing else, not even a trailing slash.
bool validOrigin(std::string_view origin);

// The helper's name as a stamp carries it: control characters dropped, space
// trimmed, cut to kStampHelperMax bytes on a character boundary; empty when
// the text is not UTF-8.
std::string cleanStampHelper(std::string_view name);

// Two words of letters, digits, '_' and '-' joined by one '.'.
bool validStampChannel(std::string_view channel);

// The area's bytes (kStampAreaSize); nothing when the origin or the channel
// is invalid or the helper is not as cleanStampHelper leaves it.
std::optional<std::string> encodeStamp(const ProgramStamp& stamp);

// The stamp an area holds; nothing for an area as built (all zero) or one
// that does not hold a valid stamp.
std::optional<ProgramStamp> decodeStamp(std::span<const std::uint8_t> area);

// ws(s)://<host>[:<port>]/zintra/ws and http(s)://<host>[:<port>]/zintra/ of a valid origin.
std::string relayAddressOf(std::string_view origin);
std::string siteAddressOf(std::string_view origin);

// The program's flags a stamp stands for (-relay, -site, then -helper-name
// and -channel when it has them), to go before the command line's own: the
// last of repeated flags wins, so a flag given by hand wins over the stamp.
std::vector<std::string> flagsOf(const ProgramStamp& stamp);

}  // namespace zintra::proto
