/*
 * Maps a GET target to a PageResponse. "/" and "/zintra" redirect to "/zintra/"; download names
 * must match a strict pattern and are answered with the configured program; other paths under
 * /zintra/ are checked segment by segment, resolved inside the canonical root and answered with
 * the file's path and size for streaming. Missing entry pages fall back to built-in placeholders,
 * and anything else not found gets a 404 text. Also builds the Content-Security-Policy, adding the
 * page origin's WebSocket scheme and host when that origin passes validOrigin.
 */
#include "relay/pages.hpp"

#include "proto/program_stamp.hpp"

#include <algorithm>

namespace zintra::relay {

namespace fs = std::filesystem;
using boost::beast::http::status;

namespace {

// 32 MiB is the largest page file served; bigger files answer 404.
constexpr std::uintmax_t kMaxFile = 32u << 20;
// Longest request path or download name accepted; longer ones are refused before any parsing.
constexpr std::size_t kMaxPath = 256;

constexpr std::string_view kViewerPlaceholder = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Zintra</title></head>
<body><h1>Zintra</h1><p>The viewer page is not installed on this relay yet.</p></body></html>
)";

constexpr std::string_view kHelpPlaceholder = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Zintra help channel</title></head>
<body><h1>Zintra help channel</h1><p>The helper page is not installed on this relay yet.</p></body></html>
)";

// Decided only by the text after the last dot, compared case-sensitively, so "app.JS" or a name
// with no dot is sent as application/octet-stream.
std::string_view contentType(std::string_view name) {
    const auto dot = name.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "json" || ext == "map") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "ico") return "image/x-icon";
    if (ext == "wasm") return "application/wasm";
    if (ext == "woff2") return "font/woff2";
    if (ext == "txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

bool safeSegment(std::string_view segment) {
    // Empty segments, from "//" or a trailing slash, and any starting with '.', such as ".." or
    // ".hidden", are refused; backslashes, '%' and all other bytes fall outside the allowed set.
    if (segment.empty() || segment.front() == '.') return false;
    return std::all_of(segment.begin(), segment.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

PageResponse notFound() { return {status::not_found, "text/plain; charset=utf-8", "not found\n", {}, {}, 0, {}, {}}; }

PageResponse inlinePage(std::string_view type, std::string_view body) {
    return {status::ok, std::string(type), std::string(body), {}, {}, 0, {}, {}};
}

bool wordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// One or more word characters, then the given separator; advances past both.
bool word(std::string_view& rest, char until) {
    std::size_t n = 0;
    while (n < rest.size() && wordChar(rest[n])) ++n;
    // Fails on no word characters, on reaching the end without the separator, or on any other
    // character: "a.b" with '.' leaves "b", while "a" or "a b" fails.
    if (n == 0 || n >= rest.size() || rest[n] != until) return false;
    rest.remove_prefix(n + 1);
    return true;
}

constexpr std::string_view kDownloadBase = "/zintra/download/";

}  // namespace

std::string contentSecurityPolicy(std::optional<std::string_view> pageOrigin) {
    std::string connect = "'self'";
    if (pageOrigin && proto::validOrigin(*pageOrigin)) {
        const bool tls = pageOrigin->starts_with("https://");
        connect += tls ? " wss://" : " ws://";
        connect += pageOrigin->substr(pageOrigin->find("://") + 3);
    }
    return "default-src 'self'; script-src 'self'; style-src 'self'; connect-src " + connect +
           "; img-src 'self' blob: data:; object-src 'none'; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

Pages::Pages(fs::path root, fs::path program) : program_(std::move(program)) {
    // The program is scanned for its stamp block now rather than by the first download.
    if (!program_.empty()) stampAreas_->find(program_);
    std::error_code ec;
    if (!root.empty()) {
        // canonical fails for a missing root; root_ then stays empty and only the placeholders are
        // served.
        auto canonical = fs::canonical(root, ec);
        if (!ec && fs::is_directory(canonical, ec)) root_ = std::move(canonical);
    }
}

bool Pages::programName(std::string_view name) {
    constexpr std::string_view kPrefix = "Zintra_";
    constexpr std::string_view kSuffix = ".exe";
    if (name.size() > kMaxPath || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
    std::string_view rest = name.substr(kPrefix.size());
    // Drops "exe" but keeps the dot, so "Zintra_a-1.b_2.exe" leaves "a-1.b_2." and the two word
    // calls consume "a-1." and "b_2.", leaving nothing.
    rest.remove_suffix(kSuffix.size() - 1);  // keep the '.' before "exe" as the second word's end
    return word(rest, '.') && word(rest, '.') && rest.empty();
}

PageResponse Pages::download(std::string_view name) const {
    if (program_.empty() || !programName(name)) return notFound();
    std::error_code ec;
    // Checked on each request, so a program removed after start answers 404 and a replaced one
    // gives its new size.
    if (!fs::is_regular_file(program_, ec)) return notFound();
    const auto size = fs::file_size(program_, ec);
    if (ec) return notFound();
    PageResponse out{status::ok, "application/octet-stream", {}, {}, program_, size, {}, {}};
    // name can hold no quote here, since programName admits only word characters, dots and the
    // fixed prefix.
    out.disposition = "attachment; filename=\"" + std::string(name) + "\"";
    out.stampArea = stampAreas_->find(program_);
    return out;
}

std::optional<std::string> Pages::fileFor(std::string_view path) {
    constexpr std::string_view kBase = "/zintra/";
    if (path.size() > kMaxPath || !path.starts_with(kBase)) return std::nullopt;
    std::string_view rest = path.substr(kBase.size());
    // "/zintra/" itself maps to the viewer entry page, and "/zintra/help" with or without a
    // trailing slash to the helper page.
    if (rest.empty()) return "index.html";
    if (rest == "help" || rest == "help/") return "help.html";
    std::string_view scan = rest;
    while (true) {
        const auto slash = scan.find('/');
        // substr(0, npos) takes the rest, so the last segment is checked before the loop ends:
        // "js/app.js" checks "js" then "app.js", while "js/" fails on its empty last segment.
        if (!safeSegment(scan.substr(0, slash))) return std::nullopt;
        if (slash == std::string_view::npos) break;
        scan.remove_prefix(slash + 1);
    }
    return std::string(rest);
}

std::optional<PageResponse> Pages::pageFile(const std::string& relative) const {
    if (root_.empty()) return std::nullopt;
    std::error_code ec;
    // Resolve links too: whatever it names must still lie inside the root.
    const fs::path file = fs::weakly_canonical(root_ / relative, ec);
    if (ec) return std::nullopt;
    // Compares whole path components, so a root of "/srv/www" does not admit "/srv/www2/x": every
    // root component must match the file's leading ones.
    auto [rootEnd, fileIt] = std::mismatch(root_.begin(), root_.end(), file.begin(), file.end());
    if (rootEnd != root_.end()) return std::nullopt;
    if (!fs::is_regular_file(file, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    // Files that are too large answer as not found rather than with a status of their own.
    if (ec || size > kMaxFile) return std::nullopt;
    return PageResponse{status::ok, std::string(contentType(relative)), {}, {}, file, size, {}, {}};
}

PageResponse Pages::get(std::string_view target) const {
    const std::string_view path = target.substr(0, target.find('?'));
    // Redirect with an empty type and body; only the location is set.
    if (path == "/zintra" || path == "/") return {status::moved_permanently, {}, {}, "/zintra/", {}, 0, {}, {}};
    // Download names bypass fileFor's checks and are matched by programName instead.
    if (path.starts_with(kDownloadBase)) return download(path.substr(kDownloadBase.size()));
    const auto relative = fileFor(path);
    if (!relative) return notFound();
    // A file on disk wins over a placeholder, so a built index.html or help.html replaces the
    // built-in page.
    if (auto page = pageFile(*relative)) return std::move(*page);
    if (*relative == "index.html") return inlinePage(contentType(".html"), kViewerPlaceholder);
    if (*relative == "help.html") return inlinePage(contentType(".html"), kHelpPlaceholder);
    return notFound();
}

}  // namespace zintra::relay
