// The NAL scanner and the codec string on arbitrary encoder output.
#include "fuzz_input.hpp"
#include "media/nal_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = zintra::fuzz::bytes(data, size);
    for (int type : zintra::media::nalTypes(input)) {
        if (type < 0 || type > 31) __builtin_trap();
    }
    (void)zintra::media::codecString(input);
    return 0;
}
