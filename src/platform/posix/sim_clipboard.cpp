/*
 * Holds the clipboard text and a change counter under one mutex. Each program write or user copy
 * replaces the text and increments the counter, and program writes are also echoed to the
 * terminal.
 */
#include "platform/posix/sim_clipboard.hpp"

namespace zintra::platform {

std::uint32_t SimClipboard::changeCount() {
    std::lock_guard lock(mu_);
    return seq_;
}

std::optional<std::string> SimClipboard::readText(std::stop_token) {
    std::lock_guard lock(mu_);
    return text_;
}

bool SimClipboard::writeText(std::string_view utf8) {
    {
        std::lock_guard lock(mu_);
        text_ = std::string(utf8);
        ++seq_;
    }
    out_.write("clipboard", utf8);
    return true;
}

void SimClipboard::userCopies(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    ++seq_;
}

}  // namespace zintra::platform
