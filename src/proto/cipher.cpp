/*
 * Implements AES-GCM over OpenSSL's EVP interface. NewCipher picks AES-128, -192 or -256 from the
 * key size and fetches the algorithm once. Each Cipher keeps a copy of the key, and every Seal or
 * Open leases its own context and initialises it with the key and a nonce, so no per-call state is
 * shared between calls. Sealing treats any failure as fatal, while Open reports bad input as an
 * error.
 */
#include "proto/cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <string>

#include "crypto/context_lease.hpp"
#include "crypto/fatal.hpp"
#include "crypto/random.hpp"

namespace zintra::proto {
namespace {

using crypto::fatal;

// The context of one message, initialised afresh with the key.
using CtxLease = crypto::ContextLease<EVP_CIPHER_CTX, EVP_CIPHER_CTX_new, EVP_CIPHER_CTX_free>;

const char* algorithmName(std::size_t keySize) {
    switch (keySize) {
        case 16: return "AES-128-GCM";
        case 24: return "AES-192-GCM";
        case 32: return "AES-256-GCM";
        default: return nullptr;
    }
}

}  // namespace

Result<std::shared_ptr<const Cipher>> NewCipher(std::span<const std::uint8_t> key) {
    const char* name = algorithmName(key.size());
    if (!name) return makeError("invalid key size " + std::to_string(key.size()));
    // Returns null when the loaded providers do not offer the algorithm.
    EVP_CIPHER* algorithm = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!algorithm) return makeError(std::string("cipher unavailable: ") + name);
    // The fetched algorithm is now owned by the Cipher and is freed in its destructor.
    return std::shared_ptr<const Cipher>(new Cipher(algorithm, key));
}

Cipher::Cipher(evp_cipher_st* algorithm, std::span<const std::uint8_t> key)
    : algorithm_(algorithm), key_{}, keySize_(key.size()) {
    // NewCipher admits only 16, 24 or 32 bytes, so the copy always fits key_.
    std::memcpy(key_, key.data(), key.size());
}

Cipher::~Cipher() {
    // The key is wiped before the memory is released.
    OPENSSL_cleanse(key_, sizeof key_);
    EVP_CIPHER_free(algorithm_);
}

void Cipher::SealInto(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) const {
    // EVP takes int lengths, so a plaintext above INT_MAX is fatal, as is an output buffer of the
    // wrong size.
    if (out.size() != plaintext.size() + kSealOverhead || plaintext.size() > INT_MAX) fatal("AES-GCM seal size check");
    std::uint8_t* nonce = out.data();
    std::uint8_t* body = nonce + kNonceSize;
    // The nonce is written into the first 12 bytes of the output, so Open reads it back from the
    // same place.
    crypto::secureRandom({nonce, kNonceSize});
    const CtxLease lease("AES-GCM context");
    EVP_CIPHER_CTX* ctx = lease.get();
    int len = 0;
    // GCM ciphertext has the same length as the plaintext, so the tag goes at body +
    // plaintext.size(); Final adds no bytes.
    if (EVP_EncryptInit_ex2(ctx, algorithm_, key_, nonce, nullptr) != 1 ||
        EVP_EncryptUpdate(ctx, body, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx, body + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, body + plaintext.size()) != 1) {
        fatal("AES-GCM encryption");
    }
}

util::ByteBuffer Cipher::Seal(std::span<const std::uint8_t> plaintext) const {
    util::ByteBuffer out(plaintext.size() + kSealOverhead);
    SealInto(plaintext, out);
    return out;
}

Result<std::vector<std::uint8_t>> Cipher::Open(std::span<const std::uint8_t> sealed) const {
    if (sealed.size() < kSealOverhead) return makeError("message too short");
    // A body too long for an int length is reported as an authentication failure.
    if (sealed.size() - kSealOverhead > INT_MAX) return makeError("message authentication failed");
    const std::uint8_t* nonce = sealed.data();
    const std::size_t n = sealed.size() - kSealOverhead;
    const std::uint8_t* body = nonce + kNonceSize;
    std::vector<std::uint8_t> plain(n);
    const CtxLease lease("AES-GCM context");
    EVP_CIPHER_CTX* ctx = lease.get();
    int len = 0;
    // The tag ctrl takes a non-const pointer but only reads it.
    auto* tag = const_cast<std::uint8_t*>(body + n);
    // The tag must be set before Final, because Final is the step that checks it.
    if (EVP_DecryptInit_ex2(ctx, algorithm_, key_, nonce, nullptr) != 1 ||
        EVP_DecryptUpdate(ctx, plain.data(), &len, body, static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx, plain.data() + len, &len) != 1) {
        // Plaintext that failed authentication is wiped before it is dropped.
        OPENSSL_cleanse(plain.data(), plain.size());
        return makeError("message authentication failed");
    }
    return plain;
}

}  // namespace zintra::proto
