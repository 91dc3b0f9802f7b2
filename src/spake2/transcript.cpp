/*
 * Serializes the SPAKE2 transcript as six length-prefixed fields in a fixed order, so both roles
 * hash identical bytes. appendLe64 also builds the length prefixes in passwordScalar.
 */
#include "spake2/transcript.hpp"

namespace zintra::spake2 {
namespace {

constexpr std::string_view kTranscriptLabel = "zintra-spake2-v1";

void appendField(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> field) {
    appendLe64(out, field.size());
    out.insert(out.end(), field.begin(), field.end());
}

std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

void appendLe64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    // The least significant byte comes first: 16 becomes 10 00 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> buildTranscript(std::string_view context, std::span<const std::uint8_t> msgA,
                                          std::span<const std::uint8_t> msgB, std::span<const std::uint8_t> k,
                                          std::span<const std::uint8_t> w) {
    std::vector<std::uint8_t> tt;
    // The size is six 8-byte lengths plus the fields. With a 12-byte context, three 65-byte values
    // and a 32-byte w, that gives 48+16+12+65+65+65+32 = 303 bytes.
    tt.reserve(6 * 8 + kTranscriptLabel.size() + context.size() + msgA.size() + msgB.size() + k.size() + w.size());
    appendField(tt, bytesOf(kTranscriptLabel));
    appendField(tt, bytesOf(context));
    appendField(tt, msgA);
    appendField(tt, msgB);
    appendField(tt, k);
    appendField(tt, w);
    return tt;
}

}  // namespace zintra::spake2
