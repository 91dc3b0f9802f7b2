/*
 * Derives the 16-byte pairing key with HKDF-SHA-256, written out as two HMAC calls. The extract
 * step uses both nonces as the salt, and a single expand block supplies the output.
 */
#include "proto/pairing_key.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "crypto/hash.hpp"

namespace zintra::proto {
namespace {

constexpr std::string_view kInfo = "zintra pairing key v1";

}  // namespace

PairingKeyBytes PairingKey(std::span<const std::uint8_t> startingKey, const PairingNonce& viewerNonce,
                           const PairingNonce& hostNonce) {
    // The salt is the viewer nonce followed by the host nonce, 64 bytes; swapping them gives a
    // different key.
    std::array<std::uint8_t, 2 * kPairingNonceSize> salt{};
    std::copy(viewerNonce.begin(), viewerNonce.end(), salt.begin());
    std::copy(hostNonce.begin(), hostNonce.end(), salt.begin() + kPairingNonceSize);
    // Extract, then one block of expand: 16 bytes need only T(1).
    crypto::Digest prk = crypto::hmacSha256(salt, startingKey);
    std::vector<std::uint8_t> block(kInfo.begin(), kInfo.end());
    // T(1) = HMAC(PRK, info ‖ 0x01); 16 bytes fit in one 32-byte block.
    block.push_back(1);
    crypto::Digest t1 = crypto::hmacSha256(prk, block);
    PairingKeyBytes key{};
    std::copy_n(t1.begin(), key.size(), key.begin());
    // Intermediate keying material is wiped before returning.
    OPENSSL_cleanse(prk.data(), prk.size());
    OPENSSL_cleanse(t1.data(), t1.size());
    return key;
}

}  // namespace zintra::proto
