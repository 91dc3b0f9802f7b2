#pragma once
// The key of one pairing. The viewer puts a fresh random nonce in its
// viewHello and asks for binding; the host answers with `bound`, which
// carries the viewer's nonce and a fresh one of its own, sealed under the key
// the pairing started with (the link key, or the SPAKE2 key). From then on
// both sides seal under
//
//   HKDF-SHA-256 (RFC 5869): input key = the pairing's starting key,
//   salt = viewer nonce ‖ host nonce, info = "zintra pairing key v1", 16 bytes
//
// so that nothing sealed in one pairing opens in another, even when both
// started from the same link key.

#include <array>
#include <cstdint>
#include <span>

namespace zintra::proto {

inline constexpr std::size_t kPairingNonceSize = 32;
inline constexpr std::size_t kPairingKeySize = 16;

using PairingNonce = std::array<std::uint8_t, kPairingNonceSize>;
using PairingKeyBytes = std::array<std::uint8_t, kPairingKeySize>;

PairingKeyBytes PairingKey(std::span<const std::uint8_t> startingKey, const PairingNonce& viewerNonce,
                           const PairingNonce& hostNonce);

}  // namespace zintra::proto
