/*
 * Computes SHA-256 over one or more byte pieces through OpenSSL's EVP interface, builds
 * HMAC-SHA-256 from two such digests, and compares byte spans without stopping at the first
 * difference. Each digest takes a context lease and reuses the algorithm fetched once for the
 * process; any OpenSSL failure ends the process through fatal.
 */
#include "crypto/hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "crypto/context_lease.hpp"
#include "crypto/fatal.hpp"

namespace zintra::crypto {
namespace {

// SHA-256's block size in bytes; the HMAC key is brought to exactly this length.
constexpr std::size_t kBlock = 64;

struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Fetched once: an implicit fetch on every digest costs more than hashing
// the few dozen bytes the key schedule hashes.
const EVP_MD* sha256Algorithm() {
    // Function-local static: fetched on first call, with thread-safe initialisation, and freed at
    // exit.
    static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
    if (!md) fatal("SHA-256 fetch");
    return md.get();
}

using CtxLease = ContextLease<EVP_MD_CTX, EVP_MD_CTX_new, EVP_MD_CTX_free>;

}  // namespace

Digest sha256(std::initializer_list<std::span<const std::uint8_t>> pieces) {
    const CtxLease lease("SHA-256 context");
    EVP_MD_CTX* ctx = lease.get();
    if (EVP_DigestInit_ex2(ctx, sha256Algorithm(), nullptr) != 1) fatal("SHA-256");
    for (auto piece : pieces) {
        if (EVP_DigestUpdate(ctx, piece.data(), piece.size()) != 1) fatal("SHA-256");
    }
    Digest out{};
    unsigned int len = 0;
    // A digest of any length other than 32 bytes also counts as failure.
    if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != out.size()) fatal("SHA-256");
    return out;
}

// HMAC (RFC 2104) over SHA-256: H((K ^ opad) || H((K ^ ipad) || data)).
Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kBlock> k{};
    // A key longer than a block is replaced by its 32-byte hash; either way the rest of k stays
    // zero.
    if (key.size() > kBlock) {
        const Digest hashed = sha256({key});
        std::copy(hashed.begin(), hashed.end(), k.begin());
    } else {
        std::copy(key.begin(), key.end(), k.begin());
    }
    std::array<std::uint8_t, kBlock> pad{};
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<std::uint8_t>(k[i] ^ 0x36);
    const Digest inner = sha256({pad, data});
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = static_cast<std::uint8_t>(k[i] ^ 0x5c);
    const Digest outer = sha256({pad, inner});
    // Wipes the key material before returning.
    OPENSSL_cleanse(k.data(), k.size());
    OPENSSL_cleanse(pad.data(), pad.size());
    return outer;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Only the length can show in the timing, since differing sizes return at once.
    if (a.size() != b.size()) return false;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace zintra::crypto
