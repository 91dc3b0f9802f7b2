// Open on arbitrary sealed bytes. A leading byte with the low bit set seals
// the rest first, so that the fuzzer also drives the successful path and
// checks that it gives back what went in.
#include "fuzz_input.hpp"
#include "proto/cipher.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<std::uint8_t, 16> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const auto cipher = zintra::proto::NewCipher(kKey).value();
    const auto input = zintra::fuzz::bytes(data, size);
    if (!input.empty() && (input[0] & 1) != 0) {
        const auto plaintext = input.subspan(1);
        const auto sealed = cipher->Seal(plaintext);
        const auto opened = cipher->Open(sealed);
        if (!opened || !std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end())) std::abort();
        return 0;
    }
    (void)cipher->Open(input);
    return 0;
}
