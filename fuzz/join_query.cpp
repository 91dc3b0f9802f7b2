// The relay's query parsing of a join request on an arbitrary query string.
#include "fuzz_input.hpp"
#include "relay/join_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)zintra::relay::parseJoinQuery(zintra::fuzz::text(data, size));
    return 0;
}
