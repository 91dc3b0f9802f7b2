#pragma once
// Help channels: "<id>.<key>", where id is a room-form identifier and key the
// raw URL-safe base64 of a P-256 public key in uncompressed SEC 1 form. A help
// request is sealed to the channel's key: ephemeral public key (65 bytes),
// then the session-cipher layout under SHA-256("zintra-channel-v1" || z)[0:16],
// where z is the ECDH shared x coordinate.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace zintra::proto {

inline constexpr std::size_t kChannelSealOverhead = 65 + 28;

// A validated P-256 public key, uncompressed SEC 1 bytes.
struct ChannelKey {
    std::array<std::uint8_t, 65> bytes{};
    bool operator==(const ChannelKey&) const = default;
};

struct Channel {
    std::string id;
    ChannelKey key;
};

// Errors: "invalid channel", "invalid channel key".
Result<Channel> ParseChannel(std::string_view text);

Result<std::vector<std::uint8_t>> SealToChannel(const ChannelKey& key, std::span<const std::uint8_t> plaintext);

// The helper's side: a channel key pair and the opener of sealed requests.
struct ChannelKeyPair {
    std::array<std::uint8_t, 32> privateScalar{};
    ChannelKey publicKey;
};
ChannelKeyPair GenerateChannelKeyPair();
// Errors: "message too short", "invalid ephemeral key", "message authentication failed".
Result<std::vector<std::uint8_t>> OpenFromChannel(const ChannelKeyPair& keys, std::span<const std::uint8_t> sealed);

}  // namespace zintra::proto
