/*
 * Converts bytes to unpadded URL-safe base64 and back. Encoding packs each 3 bytes into four 6-bit
 * indices into kAlphabet. Decoding looks up each character in kDecode, gathers four sextets into
 * three bytes, and flushes a final group of two or three sextets.
 */
#include "util/base64url.hpp"

#include <array>

namespace zintra::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    // Every byte outside the alphabet, '=' included, maps to -1, so decoding rejects it.
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string base64UrlEncode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // The output is ceil(4n/3) characters with no padding: 9 bytes give 12 and 16 bytes give 22.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One leftover byte needs 8 bits, so it takes two characters (12 bits). Two leftover bytes
    // need 16 bits, so they take three characters (18 bits).
    if (rest == 1) {
        std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int have = 0;  // sextets in acc
    for (char c : text) {
        // Skipped line breaks do not count toward any group, so "AB\nCD" decodes the same as
        // "ABCD".
        if (c == '\r' || c == '\n') continue;
        std::int8_t v = kDecode[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++have == 4) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            have = 0;
        }
    }
    // A lone trailing character carries fewer than 8 bits: not a valid encoding.
    if (have == 1) return std::nullopt;
    if (have == 2) {
        // Two sextets hold 12 bits. The top 8 form the byte and the low 4 are ignored, so "QQ" and
        // "QR" both give 0x41.
        out.push_back(static_cast<std::uint8_t>(acc >> 4));
    } else if (have == 3) {
        // Three sextets hold 18 bits and yield two bytes; each cast keeps the low 8 bits of its
        // shift, and the last 2 bits are ignored.
        out.push_back(static_cast<std::uint8_t>(acc >> 10));
        out.push_back(static_cast<std::uint8_t>(acc >> 2));
    }
    return out;
}

}  // namespace zintra::util
