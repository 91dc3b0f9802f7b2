#pragma once
// Views of the bytes libFuzzer hands a target.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zintra::fuzz {

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zintra::fuzz
