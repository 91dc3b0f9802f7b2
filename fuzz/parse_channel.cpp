// ParseChannel on an arbitrary "id.key" text.
#include "fuzz_input.hpp"
#include "proto/channel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zintra::proto::ParseChannel(zintra::fuzz::text(data, size));
    return 0;
}
