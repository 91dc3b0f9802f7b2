#pragma once
// The SPAKE2 transcript: each field preceded by its length as 8 bytes
// little-endian, in the order label "zintra-spake2-v1", context, msgA, msgB,
// K, w. 303 bytes for a 12-byte context and uncompressed points.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zintra::spake2 {

void appendLe64(std::vector<std::uint8_t>& out, std::uint64_t v);

std::vector<std::uint8_t> buildTranscript(std::string_view context, std::span<const std::uint8_t> msgA,
                                          std::span<const std::uint8_t> msgB, std::span<const std::uint8_t> k,
                                          std::span<const std::uint8_t> w);

}  // namespace zintra::spake2
