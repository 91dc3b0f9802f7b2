#include "platform/posix/terminal_output.hpp"

#include "platform/posix/escape.hpp"

namespace zintra::platform {

void TerminalOutput::write(std::string_view keyword, std::string_view text) {
    std::string line;
    line.reserve(keyword.size() + 1 + text.size() + 1);
    line += keyword;
    line += ' ';
    line += escapeText(text);
    line += '\n';
    std::lock_guard lock(mu_);
    out_ << line << std::flush;
}

void TerminalOutput::writeLines(std::span<const std::string> lines) {
    std::string all;
    for (const auto& l : lines) {
        all += l;
        all += '\n';
    }
    std::lock_guard lock(mu_);
    out_ << all << std::flush;
}

void TerminalOutput::flush() {
    std::lock_guard lock(mu_);
    out_.flush();
}

}  // namespace zintra::platform
