// SPAKE2 exchange cost against one variable-point P-256 multiplication, and
// Seal against a bare AES-128-GCM call on the same buffer.

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "crypto/p256.hpp"
#include "headline.hpp"
#include "proto/cipher.hpp"
#include "spake2/spake2.hpp"

namespace {

using namespace zintra;

// Both Seal and the bare GCM call encrypt a buffer of this size, so their byte throughputs share
// one denominator: 100 × 1024 = 102,400 bytes per iteration.
constexpr std::size_t kSealBytes = 100 * 1024;

void BM_VariablePointMul(benchmark::State& state) {
    // The point and scalar are made once, before the timed loop, so each iteration costs one
    // variable-point multiplication only; this is the baseline for the SPAKE2 ratio.
    const auto p = crypto::mulGenerator(crypto::randomNonZeroScalar());
    const auto s = crypto::randomNonZeroScalar();
    for (auto _ : state) benchmark::DoNotOptimize(crypto::mul(p, s));
}
BENCHMARK(BM_VariablePointMul);

void BM_Spake2Exchange(benchmark::State& state) {
    // Runs before the loop, so its cost stays out of the timed iterations.
    spake2::checkConstants();
    for (auto _ : state) {
        // Each iteration plays both sides (two Starts, swapped messages, two Finishes), so the
        // ratio compares a whole two-party exchange with one multiplication.
        auto a = spake2::Start(spake2::Role::A, "abcdefghijkl", "12345").value();
        auto b = spake2::Start(spake2::Role::B, "abcdefghijkl", "12345").value();
        auto msgA = a.Message(), msgB = b.Message();
        // Finish takes each side's state by move, so a fresh Start is needed every iteration.
        auto ka = spake2::Finish(std::move(a), msgB);
        auto kb = spake2::Finish(std::move(b), msgA);
        benchmark::DoNotOptimize(ka);
        benchmark::DoNotOptimize(kb);
    }
}
BENCHMARK(BM_Spake2Exchange);

void BM_Seal100K(benchmark::State& state) {
    // Same 16-byte key and plaintext as the bare GCM case, so the ratio shows what Seal adds
    // around AES-128-GCM.
    const std::vector<std::uint8_t> key(16, 7), plain(kSealBytes, 0x42);
    auto cipher = proto::NewCipher(key).value();
    for (auto _ : state) benchmark::DoNotOptimize(cipher->Seal(plain));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSealBytes));
}
BENCHMARK(BM_Seal100K);

void BM_BareGcm100K(benchmark::State& state) {
    const std::vector<std::uint8_t> key(16, 7), plain(kSealBytes, 0x42);
    // Output layout is a 12-byte nonce slot, then the ciphertext, then the 16-byte tag: 12 +
    // 102,400 + 16 = 102,428 bytes.
    std::vector<std::uint8_t> out(kSealBytes + 28);
    const std::uint8_t nonce[12] = {1, 2, 3};
    // Cipher and context are created once outside the loop; each iteration only re-initialises
    // them with key and nonce.
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int len = 0;
        EVP_EncryptInit_ex2(ctx, aes, key.data(), nonce, nullptr);
        EVP_EncryptUpdate(ctx, out.data() + 12, &len, plain.data(), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + 12 + len, &len);
        // The tag lands right after the ciphertext, at offset 12 + 102,400.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + kSealBytes);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(aes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSealBytes));
}
BENCHMARK(BM_BareGcm100K);

}  // namespace

int main(int argc, char** argv) {
    using namespace zintra::bench;
    const auto report = [](const RecordingReporter& r) {
        std::printf("\n");
        headline("spake2_exchange_vs_scalar_mult", r.ratio("BM_Spake2Exchange", "BM_VariablePointMul", Time::cpu));
        // Throughput ratio: the bare call's time over Seal's.
        headline("seal_vs_bare_gcm_throughput", r.ratio("BM_BareGcm100K", "BM_Seal100K", Time::cpu));
    };
    // Fifteen interleaved repetitions of at least 0.1 s each; matching command-line flags override
    // these.
    return runAndReport(argc, argv, report, Interleaved{.repetitions = 15, .minSecondsPerRepetition = 0.1});
}
