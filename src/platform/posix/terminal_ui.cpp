#include "platform/posix/terminal_ui.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>

#include <unistd.h>

namespace zintra::platform {

ConsentReader ConsentReader::forStderr(bool french) {
    return {french, isatty(STDERR_FILENO) == 1 ? &std::cerr : nullptr};
}

void TerminalUi::showCode(const std::string& code) { out_.write("code", code); }

void TerminalUi::showLink(const std::string& link) { out_.write("link", link); }

void TerminalUi::setStatus(host::StatusKind kind, const std::string& text) {
    out_.write("status " + std::to_string(static_cast<int>(kind)), text);
}

void TerminalUi::setActive(bool active) { out_.write("active", active ? "1" : "0"); }

bool TerminalUi::askConsent(const std::string& /*caption*/, const std::string& question,
                            std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return !asking_; })) return false;
    asking_ = true;
    answer_.reset();
    // Printed with the question marked pending, so an answer that follows
    // the line at once is not lost.
    out_.write("consent", question);
    if (reader_.terminal != nullptr) *reader_.terminal << readableQuestion(question, reader_.french) << std::flush;
    const bool answered = cv_.wait(lock, stop, [&] { return answer_.has_value() || inputClosed_; });
    const bool yes = answered && answer_ && isYes(*answer_, reader_.french);
    if (!answered && reader_.terminal != nullptr) {
        *reader_.terminal << (reader_.french ? "\n(question retirée)\n" : "\n(question withdrawn)\n") << std::flush;
    }
    asking_ = false;
    answer_.reset();
    lock.unlock();
    cv_.notify_all();
    return yes;
}

void TerminalUi::setRequestEnabled(bool enabled) {
    {
        std::lock_guard lock(mu_);
        if (request_ == enabled) return;
        request_ = enabled;
    }
    out_.write("request", enabled ? "1" : "0");
}

void TerminalUi::setSessionTitle(const std::string& title) { out_.write("session-title", title); }

void TerminalUi::showTitle(const std::string& title) { out_.write("title", title); }

void TerminalUi::showLabel(const std::string& key, const std::string& text) { out_.write("label " + key, text); }

bool TerminalUi::offerAnswer(std::string_view line) {
    {
        std::lock_guard lock(mu_);
        if (!asking_ || answer_) return false;
        answer_ = std::string(line);
    }
    cv_.notify_all();
    return true;
}

void TerminalUi::inputClosed() {
    {
        std::lock_guard lock(mu_);
        inputClosed_ = true;
    }
    cv_.notify_all();
}

bool isYes(std::string_view answer, bool french) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!answer.empty() && blank(answer.front())) answer.remove_prefix(1);
    while (!answer.empty() && blank(answer.back())) answer.remove_suffix(1);
    std::string lower(answer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "y" || lower == "yes" || (french && (lower == "o" || lower == "oui"));
}

std::string readableQuestion(std::string_view question, bool french) {
    std::string out = "\n";
    out += question;
    out += french ? " [o/N] " : " [y/N] ";
    return out;
}

}  // namespace zintra::platform
