#pragma once
// The pages the relay serves under /zintra/: files from a directory (the
// built viewer and helper pages), with built-in placeholders for the two
// entry pages while no build is present.

#include <boost/beast/http/status.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zintra::relay {

struct PageResponse {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::string contentType;
    std::string body;
    std::string location;  // for redirects
};

class Pages {
public:
    // root may be empty: then only the placeholders are served.
    explicit Pages(std::filesystem::path root);

    // Answers a GET or HEAD for target (path and optional query).
    PageResponse get(std::string_view target) const;

    // The relative file a request path maps to, or nothing when the path is
    // outside /zintra/ or not a plain relative name (no "..", no hidden
    // segments, no escapes, no backslashes).
    static std::optional<std::string> fileFor(std::string_view path);

private:
    std::optional<std::string> readFile(const std::string& relative) const;

    std::filesystem::path root_;  // canonical, or empty
};

}  // namespace zintra::relay
