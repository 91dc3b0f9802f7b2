#pragma once
// Scanning of H.264 Annex B output: NAL units each preceded by a start code
// 00 00 01 or 00 00 00 01, the unit type in the low 5 bits of the byte after.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zintra::media {

inline constexpr int kNalIdrSlice = 5;
inline constexpr int kNalSequenceParameterSet = 7;
inline constexpr int kNalPictureParameterSet = 8;

// Types of the NAL units of the chunk in order; a start code with no byte
// after it yields nothing.
std::vector<int> nalTypes(std::span<const std::uint8_t> bytes);

// "avc1.PPCCLL" (profile, constraint flags, level of the first sequence
// parameter set, upper-case hexadecimal), or "" when there is none with its
// three bytes inside the chunk.
std::string codecString(std::span<const std::uint8_t> bytes);

}  // namespace zintra::media
