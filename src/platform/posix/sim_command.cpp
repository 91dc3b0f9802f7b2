/*
 * Parses "sim" lines into Command values. The second word names the command, and the remaining
 * space-separated words are its arguments, except for "clipboard", whose text is the unescaped
 * rest of the line. Numbers must fit in 32 bits, colours are six hex digits, and monitor
 * geometries "WxH+X+Y" with an optional "*" are bounded per side and in total area. A mismatch in
 * name, argument count or format yields nullopt.
 */
#include "platform/posix/sim_command.hpp"

#include <charconv>
#include <limits>

#include "platform/posix/escape.hpp"

namespace zintra::platform::sim {
namespace {

// Splits off the first word (up to a space); the rest starts after that one space.
std::string_view nextWord(std::string_view& rest) {
    const auto space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    // Consecutive spaces give empty words, which words() drops, so "a  b" yields "a" and "b".
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::string_view w = nextWord(text);
        if (!w.empty()) out.push_back(w);
    }
    return out;
}

// A whole decimal number, optionally signed, within 32 bits.
std::optional<std::int64_t> number(std::string_view s) {
    // from_chars does not accept a leading '+', so one is stripped first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Out-of-range values such as "2147483648" set ec and fail.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<Colour> colour(std::string_view s) {
    if (s.size() != 6) return std::nullopt;
    std::uint32_t rgb = 0;
    // Six hex digits in either case, so "ff8000" gives 0xFF8000.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), rgb, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return rgb;  // 0x00RRGGBB is B, G, R, 0 in memory
}

// Reads a monitor geometry from the front of a text.
class GeometryReader {
public:
    explicit GeometryReader(std::string_view s) : s_(s) {}
    bool done() const { return s_.empty(); }
    bool eat(char c) {
        if (s_.empty() || s_.front() != c) return false;
        s_.remove_prefix(1);
        return true;
    }
    // Up to nine decimal digits.
    std::optional<std::int64_t> size() {
        std::size_t n = 0;
        while (n < s_.size() && n < 10 && s_[n] >= '0' && s_[n] <= '9') ++n;
        if (n == 0 || n > 9) return std::nullopt;
        std::int64_t v = 0;
        for (char c : s_.substr(0, n)) v = v * 10 + (c - '0');
        s_.remove_prefix(n);
        return v;
    }
    // "+N", "-N" or "+-N".
    std::optional<std::int64_t> offset() {
        bool negative = false;
        if (eat('-')) {
            negative = true;
        } else if (eat('+')) {
            // After '+', a '-' makes the offset negative, so "+-20" gives -20.
            negative = eat('-');
        } else {
            return std::nullopt;
        }
        auto v = size();
        if (!v) return std::nullopt;
        return negative ? -*v : *v;
    }

private:
    std::string_view s_;
};

// "WxH+X+Y", then "*" for the primary monitor.
std::optional<host::Monitor> monitor(std::string_view s) {
    // Example: "1920x1080+0+0*" gives a primary 1920 by 1080 monitor at 0,0, and "800x600-10+5"
    // puts x at -10.
    GeometryReader r(s);
    const auto w = r.size();
    if (!w || !r.eat('x')) return std::nullopt;
    const auto h = r.size();
    const auto x = r.offset();
    const auto y = r.offset();
    if (!h || !x || !y) return std::nullopt;
    const bool primary = r.eat('*');
    // Anything left after the optional '*' rejects the monitor.
    if (!r.done() || *w > kMaxMonitorSide || *h > kMaxMonitorSide) return std::nullopt;
    return host::Monitor{*x, *y, *w, *h, primary, false};
}

std::optional<Command> parseMonitors(const std::vector<std::string_view>& args) {
    SetMonitors out;
    std::int64_t area = 0;
    for (auto a : args) {
        auto m = monitor(a);
        if (!m) return std::nullopt;
        // Each side is bounded before its product is added, and the whole layout is checked only
        // once every monitor has parsed.
        area += m->W * m->H;
        out.monitors.push_back(*m);
    }
    if (area > kMaxLayoutPixels) return std::nullopt;
    return out;
}

}  // namespace

// True only when the first word is exactly "sim"; "simx" and " sim" do not match.
bool isSimLine(std::string_view line) {
    std::string_view rest = line;
    return nextWord(rest) == "sim";
}

std::optional<Command> parseCommand(std::string_view line) {
    std::string_view rest = line;
    if (nextWord(rest) != "sim") return std::nullopt;
    const std::string_view name = nextWord(rest);
    // The clipboard text is everything after one space, blanks included.
    if (name == "clipboard") return CopyText{unescapeText(rest)};

    const auto args = words(rest);
    const auto n = args.size();
    // "monitors" takes any number of geometries.
    if (name == "monitors") return parseMonitors(args);
    if (name == "busy" && n == 0) return SetBusy{true};
    if (name == "calm" && n == 0) return SetBusy{false};
    if (name == "desktop" && n == 0) return ShowDesktop{};
    if (name == "clipboard-other" && n == 0) return CopyOther{};
    // A command with the right name but the wrong argument count or bad arguments falls through to
    // nullopt.
    if (name == "fill" && n == 1) {
        if (auto c = colour(args[0])) return Fill{*c};
    }
    if (name == "cursor" && n == 2) {
        auto x = number(args[0]);
        auto y = number(args[1]);
        if (x && y) return SetCursor{*x, *y};
    }
    if (name == "pixel" && n == 3) {
        auto x = number(args[0]);
        auto y = number(args[1]);
        auto c = colour(args[2]);
        if (x && y && c) return SetPixel{*x, *y, *c};
    }
    return std::nullopt;
}

}  // namespace zintra::platform::sim
