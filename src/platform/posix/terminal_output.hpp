#pragma once
// TerminalOutput: the program's stdout as a sequence of whole lines. Every
// part of the posix platform writes through one TerminalOutput, so lines from
// different threads never mix; each write is flushed at once.

#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace zintra::platform {

class TerminalOutput {
public:
    explicit TerminalOutput(std::ostream& out) : out_(out) {}
    TerminalOutput(const TerminalOutput&) = delete;
    TerminalOutput& operator=(const TerminalOutput&) = delete;

    // "<keyword> <escaped text>".
    void write(std::string_view keyword, std::string_view text);
    // Lines already formatted, written together with nothing in between.
    void writeLines(std::span<const std::string> lines);
    void flush();

private:
    std::mutex mu_;
    std::ostream& out_;
};

}  // namespace zintra::platform
