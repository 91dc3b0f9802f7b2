/*
 * Walks H.264 Annex B bytes for start codes and reads each unit's type from the byte after.
 * codecString finds the first sequence parameter set and turns its next three bytes into an avc1
 * codec string.
 */
#include "media/nal_scan.hpp"

namespace zintra::media {

std::vector<int> nalTypes(std::span<const std::uint8_t> bytes) {
    std::vector<int> types;
    const std::size_t n = bytes.size();
    std::size_t j = 0;
    // The bound j + 3 < n keeps the type byte after a three-byte start code in range.
    while (j + 3 < n) {
        std::size_t header = 0;
        if (bytes[j] == 0 && bytes[j + 1] == 0 && bytes[j + 2] == 1) {
            header = j + 3;
        } else if (bytes[j] == 0 && bytes[j + 1] == 0 && bytes[j + 2] == 0 && j + 4 < n &&
                   bytes[j + 3] == 1) {
            header = j + 4;
        } else {
            ++j;
            continue;
        }
        // Scanning resumes past the type byte. Example: 00 00 00 01 67 yields 7.
        types.push_back(bytes[header] & 0x1F);
        j = header + 1;
    }
    return types;
}

std::string codecString(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Only 00 00 01 is tested, because a four-byte start code contains it one byte later. Example:
    // 00 00 01 67 42 C0 1F 8C gives avc1.42C01F.
    for (std::size_t i = 0; i + 7 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 ||
            (bytes[i + 3] & 0x1F) != kNalSequenceParameterSet) {
            continue;
        }
        std::string codec = "avc1.";
        for (std::size_t k = i + 4; k < i + 7; ++k) {
            codec += kHex[bytes[k] >> 4];
            codec += kHex[bytes[k] & 0x0F];
        }
        return codec;
    }
    return {};
}

}  // namespace zintra::media
