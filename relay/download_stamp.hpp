#pragma once
// The stamp in the Windows program served under /zintra/download/: where its
// block lies in the file, what goes into it for one request, and writing it
// over the pieces of the file as they go out. The file on disk is never
// changed; the served bytes differ from it only inside the block's area.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zintra::relay {

// The offset of the stamp area: just after the one place the marker occurs,
// with the whole area inside the file. Nothing when the marker is missing or
// occurs more than once, or the file cannot be read.
std::optional<std::uint64_t> findStampArea(const std::filesystem::path& program);

// Remembers findStampArea's answer while the file keeps its size and time.
class StampAreaCache {
public:
    std::optional<std::uint64_t> find(const std::filesystem::path& program);

private:
    std::mutex mu_;
    std::filesystem::path path_;
    std::uintmax_t size_ = 0;
    std::filesystem::file_time_type time_{};
    std::optional<std::uint64_t> offset_;
    bool known_ = false;
};

// The origin a download is stamped with: publicUrl when set, else the
// request's scheme and Host header when they form a valid origin.
std::optional<std::string> stampOrigin(std::string_view publicUrl, bool tls, std::string_view hostHeader);

// The stamp area for a download: target is the request's path and query
// (/zintra/download/Zintra_<ID>.<KEY>.exe?helper=<name>); the helper's name
// is percent-decoded and cleaned, the channel is <ID>.<KEY>.
std::optional<std::string> stampAreaFor(std::string_view origin, std::string_view target);

// Writes the part of area that falls into piece, which holds the file's
// bytes from pieceOffset on. False when the file's bytes there are not all
// zero (the file is not the program the offset was found in).
bool overlayStamp(std::span<char> piece, std::uint64_t pieceOffset, std::uint64_t areaOffset, std::string_view area);

}  // namespace zintra::relay
