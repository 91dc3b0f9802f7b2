// The JSON reader on arbitrary text, then every accessor on the names the
// programs ask for.
#include "fuzz_input.hpp"
#include "util/json_read.hpp"

#include <array>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<std::string_view, 6> kNames{"type", "t", "Channel", "HelperName", "x", ""};
    const auto object = zintra::util::JsonObject::parse(zintra::fuzz::text(data, size));
    if (!object.valid()) return 0;
    for (auto name : kNames) {
        (void)object.text(name);
        (void)object.integer(name);
        (void)object.boolean(name);
    }
    return 0;
}
