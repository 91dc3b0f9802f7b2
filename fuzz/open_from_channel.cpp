// OpenFromChannel on arbitrary sealed bytes. A leading byte with the low bit
// set seals the rest to the channel first and checks the round trip.
#include "fuzz_input.hpp"
#include "proto/channel.hpp"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto keys = zintra::proto::GenerateChannelKeyPair();
    const auto input = zintra::fuzz::bytes(data, size);
    if (!input.empty() && (input[0] & 1) != 0) {
        const auto plaintext = input.subspan(1);
        const auto sealed = zintra::proto::SealToChannel(keys.publicKey, plaintext);
        if (!sealed) std::abort();
        const auto opened = zintra::proto::OpenFromChannel(keys, *sealed);
        if (!opened || !std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end())) std::abort();
        return 0;
    }
    (void)zintra::proto::OpenFromChannel(keys, input);
    return 0;
}
