#pragma once
// The session cipher: AES-GCM with a fresh random 12-byte nonce per message,
// a 16-byte tag and no associated data. Sealed layout: nonce, ciphertext, tag
// (plaintext length + 28 bytes). Safe for concurrent use from several threads.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util/byte_buffer.hpp"
#include "util/result.hpp"

struct evp_cipher_st;

namespace zintra::proto {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

class Cipher {
public:
    ~Cipher();
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    // The result's buffer is not zeroed first: every byte is written.
    util::ByteBuffer Seal(std::span<const std::uint8_t> plaintext) const;
    // Seals into `out`, which must hold plaintext.size() + kSealOverhead bytes.
    void SealInto(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) const;
    // Errors: "message too short", "message authentication failed".
    Result<std::vector<std::uint8_t>> Open(std::span<const std::uint8_t> sealed) const;

private:
    friend Result<std::shared_ptr<const Cipher>> NewCipher(std::span<const std::uint8_t> key);
    Cipher(evp_cipher_st* algorithm, std::span<const std::uint8_t> key);

    evp_cipher_st* algorithm_;  // fetched once, owned
    std::uint8_t key_[32];
    std::size_t keySize_;
};

// 16, 24 or 32 key bytes select AES-128, -192 or -256; other sizes are an error.
Result<std::shared_ptr<const Cipher>> NewCipher(std::span<const std::uint8_t> key);

}  // namespace zintra::proto
