#pragma once
// The pages the relay serves under /zintra/: files from a directory (the
// built viewer and helper pages), with built-in placeholders for the two
// entry pages while no build is present, and the Windows program under
// /zintra/download/ when one is configured. Files are not read here: the
// answer names the file and the connection streams it in pieces.

#include <boost/beast/http/status.hpp>

#include "relay/download_stamp.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zintra::relay {

// Fields every answer of the relay carries besides its policy
// (contentSecurityPolicy): the pages hold keys (the viewer link's fragment
// is one), so they are never framed, never sniffed and send no referrer.
struct HeaderField {
    const char* name;
    const char* value;
};
inline constexpr std::array<HeaderField, 3> kPageHeaders{{
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
}};

// The Content-Security-Policy of every answer: scripts, styles and images of
// the relay's own origin only, connections to it and to its WebSocket. 'self'
// covers ws: and wss: to the same host where the browser follows CSP3; the
// WebSocket origin is named too when pageOrigin (the checked origin the page
// was reached by, http(s)://HOST[:PORT]: --public-url or a checked Host) is
// known. Anything else is left out rather than put into the header.
std::string contentSecurityPolicy(std::optional<std::string_view> pageOrigin);

struct PageResponse {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::string contentType;
    std::string body;      // when no file is named
    std::string location;  // for redirects
    std::filesystem::path file;  // the body, when set
    std::uint64_t fileSize = 0;
    std::string disposition;  // Content-Disposition, when set
    // For the program: where its stamp area lies in file (nothing: no block).
    std::optional<std::uint64_t> stampArea;
};

class Pages {
public:
    // root and program may be empty: then only the placeholders are served,
    // and downloads answer 404.
    explicit Pages(std::filesystem::path root, std::filesystem::path program = {});

    // Answers a GET or HEAD for target (path and optional query).
    PageResponse get(std::string_view target) const;

    // The relative file a request path maps to, or nothing when the path is
    // outside /zintra/ or not a plain relative name (no "..", no hidden
    // segments, no escapes, no backslashes).
    static std::optional<std::string> fileFor(std::string_view path);

    // Whether name may be asked for under /zintra/download/:
    // Zintra_<word>.<word>.exe, words of letters, digits, '_' and '-'.
    static bool programName(std::string_view name);

private:
    std::optional<PageResponse> pageFile(const std::string& relative) const;
    PageResponse download(std::string_view name) const;

    std::filesystem::path root_;     // canonical, or empty
    std::filesystem::path program_;  // or empty
    std::unique_ptr<StampAreaCache> stampAreas_ = std::make_unique<StampAreaCache>();
};

}  // namespace zintra::relay
