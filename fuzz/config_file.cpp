// The content of a "zintra.json" next to the program, read the way the host
// reads it: the JSON reader, then the channel and the helper's name.
#include "fuzz_input.hpp"
#include "proto/channel.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto config = zintra::util::JsonObject::parse(zintra::fuzz::text(data, size));
    if (!config.valid()) return 0;
    const auto channelText = config.text("Channel");
    const auto helperName = config.text("HelperName");
    (void)zintra::proto::ParseChannel(channelText);
    (void)zintra::util::trimSpace(helperName);
    return 0;
}
