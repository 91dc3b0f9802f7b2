// ParseFragment on an arbitrary link fragment; a fragment it accepts must
// carry a valid room and a 16-byte key.
#include "fuzz_input.hpp"
#include "proto/session.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fragment = zintra::proto::ParseFragment(zintra::fuzz::text(data, size));
    if (fragment && (!zintra::proto::ValidRoom(fragment->room) || fragment->key.size() != zintra::proto::kKeyBytes))
        std::abort();
    return 0;
}
