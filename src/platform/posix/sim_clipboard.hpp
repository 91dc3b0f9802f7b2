#pragma once
// SimClipboard: the simulated clipboard (host::Clipboard). Text that the
// program puts on it (the helper's text, a copied link) is reported as a line
// "clipboard <text>"; the user's copies come from scripting commands.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "host/platform.hpp"
#include "platform/posix/terminal_output.hpp"

namespace zintra::platform {

class SimClipboard : public host::Clipboard {
public:
    explicit SimClipboard(TerminalOutput& out) : out_(out) {}

    std::uint32_t changeCount() override;
    std::optional<std::string> readText(std::stop_token stop = {}) override;
    bool writeText(std::string_view utf8) override;

    // The user copies text, or something that is not text (nullopt).
    void userCopies(std::optional<std::string> text);

private:
    TerminalOutput& out_;
    std::mutex mu_;
    std::uint32_t seq_ = 1;
    std::optional<std::string> text_;
};

}  // namespace zintra::platform
