/*
 * Locates the stamp area in the served Windows program, builds each download's stamp, and writes
 * it over the file's pieces as they go out. findStampArea scans the file for the marker, and
 * StampAreaCache reruns that scan only when the path, size or write time changes. stampOrigin and
 * stampAreaFor turn one request into the area's bytes. overlayStamp then lays those bytes over
 * each piece by file offset and refuses wherever the file's own bytes there are not zero.
 */
#include "relay/download_stamp.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

#include "proto/program_stamp.hpp"

namespace zintra::relay {
namespace fs = std::filesystem;

std::optional<std::uint64_t> findStampArea(const fs::path& program) {
    std::ifstream in(program, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string_view marker(reinterpret_cast<const char*>(proto::kStampMarker.data()), proto::kStampMarker.size());
    // Reading in 1 MiB chunks bounds memory: the buffer never holds more than one chunk plus the
    // tail carried over from the previous one.
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buffer;
    std::uint64_t bufferStart = 0;  // file offset of buffer[0]
    std::optional<std::uint64_t> found;
    while (true) {
        const std::size_t kept = buffer.size();
        buffer.resize(kept + kChunk);
        in.read(buffer.data() + kept, kChunk);
        buffer.resize(kept + static_cast<std::size_t>(in.gcount()));
        const std::string_view view(buffer.data(), buffer.size());
        // Searching again from at + 1 also catches a second marker that overlaps the first, so an
        // overlapping repeat still counts as twice.
        for (auto at = view.find(marker); at != std::string_view::npos; at = view.find(marker, at + 1)) {
            if (found) return std::nullopt;  // twice: which one is ours cannot be told
            // The area begins right after the marker; bufferStart turns the index into the buffer
            // into a file offset.
            found = bufferStart + at + marker.size();
        }
        // A short read at end of file sets the fail state, so the loop ends only after the last
        // partial chunk has been searched.
        if (!in) break;
        // Keep the last marker.size() - 1 bytes: a marker may straddle two chunks.
        const std::size_t keep = std::min(buffer.size(), marker.size() - 1);
        bufferStart += buffer.size() - keep;
        buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(keep));
    }
    if (!found) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(program, ec);
    // The whole area must lie inside the file, not just its start.
    if (ec || *found + proto::kStampAreaSize > size) return std::nullopt;
    return found;
}

std::optional<std::uint64_t> StampAreaCache::find(const fs::path& program) {
    std::error_code ec;
    const auto size = fs::file_size(program, ec);
    if (ec) return std::nullopt;
    const auto time = fs::last_write_time(program, ec);
    if (ec) return std::nullopt;
    std::lock_guard lock(mu_);
    // The scan reruns when path, size or write time differs. Otherwise the remembered answer is
    // returned, including a remembered nothing. The lock is held across the scan, so concurrent
    // callers wait instead of scanning too.
    if (!known_ || path_ != program || size_ != size || time_ != time) {
        offset_ = findStampArea(program);
        path_ = program;
        size_ = size;
        time_ = time;
        known_ = true;
    }
    return offset_;
}

std::optional<std::string> stampOrigin(std::string_view publicUrl, bool tls, std::string_view hostHeader) {
    // publicUrl is returned as configured; only the Host-derived origin goes through validOrigin.
    if (!publicUrl.empty()) return std::string(publicUrl);
    std::string origin = std::string(tls ? "https://" : "http://") + std::string(hostHeader);
    if (!proto::validOrigin(origin)) return std::nullopt;
    return origin;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first value of name in a query (form encoding: '+' is a space); empty
// when absent or badly encoded.
std::string queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        // Pairs without '=' or with another name are skipped; only the first matching pair is
        // decoded.
        if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
        std::string out;
        const std::string_view v = pair.substr(eq + 1);
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '+') {
                out += ' ';
            } else if (v[i] == '%') {
                // Two characters must follow '%'. For "%4", i is 0 and the size is 2, so 2 >= 2
                // and the value is treated as badly encoded.
                if (i + 2 >= v.size()) return {};
                const int hi = hexValue(v[i + 1]), lo = hexValue(v[i + 2]);
                if (hi < 0 || lo < 0) return {};
                // For example, "%2F" gives 2*16 + 15 = 47.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                out += v[i];
            }
        }
        return out;
    }
    return {};
}

}  // namespace

std::optional<std::string> stampAreaFor(std::string_view origin, std::string_view target) {
    constexpr std::string_view kBase = "/zintra/download/Zintra_", kSuffix = ".exe";
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // The length check guarantees that the channel length computed below cannot wrap around.
    if (!path.starts_with(kBase) || !path.ends_with(kSuffix) || path.size() < kBase.size() + kSuffix.size()) {
        return std::nullopt;
    }
    proto::ProgramStamp stamp;
    stamp.origin = std::string(origin);
    // For example, "/zintra/download/Zintra_ab.cd.exe?helper=x" gives the channel "ab.cd".
    stamp.channel = std::string(path.substr(kBase.size(), path.size() - kBase.size() - kSuffix.size()));
    stamp.helper = proto::cleanStampHelper(queryValue(query, "helper"));
    return proto::encodeStamp(stamp);
}

bool overlayStamp(std::span<char> piece, std::uint64_t pieceOffset, std::uint64_t areaOffset, std::string_view area) {
    // This is the overlap of the piece and the area in file offsets. A piece at 65536 of 65536
    // bytes and an area at 100000 of 512 bytes give 100000 to 100512. Without overlap begin >=
    // end, nothing is written, and the result is true.
    const std::uint64_t begin = std::max(pieceOffset, areaOffset);
    const std::uint64_t end = std::min(pieceOffset + piece.size(), areaOffset + area.size());
    for (std::uint64_t at = begin; at < end; ++at) {
        char& byte = piece[static_cast<std::size_t>(at - pieceOffset)];
        // Every byte under the area must still be zero, as in the program the offset was found in.
        if (byte != 0) return false;
        byte = area[static_cast<std::size_t>(at - areaOffset)];
    }
    return true;
}

}  // namespace zintra::relay
