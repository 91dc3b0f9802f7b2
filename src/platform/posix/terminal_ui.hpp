#pragma once
// TerminalUi: the window of zintra on Linux, as lines on stdout (see the
// README's "Terminal UI" lines):
//   title <text>, label <key> <text>, link <text>, code <text>,
//   status <kind 0|1|2> <text>, active <0|1>, request <0|1>,
//   session-title <text>, consent <question>.
// A consent question waits for an answer line, which the program's input
// reader hands over through offerAnswer(); "y" or "yes" (any letter case)
// accepts, and in French "o" or "oui" too; anything else refuses, and so do
// the end of input and stop. The consent line keeps the question escaped on
// one line, for programs; a person at a terminal is also shown it as
// readable lines ending in a "[y/N]" prompt (ConsentReader::terminal).

#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>

#include "host/platform.hpp"
#include "platform/posix/terminal_output.hpp"

namespace zintra::platform {

// Who answers consent questions: the language of the answers and, when a
// person reads a terminal (stderr is one), where the readable question goes.
struct ConsentReader {
    bool french = false;
    std::ostream* terminal = nullptr;

    // std::cerr when stderr is a terminal, else none.
    static ConsentReader forStderr(bool french);
};

class TerminalUi : public host::Ui {
public:
    explicit TerminalUi(TerminalOutput& out, ConsentReader reader = {}) : out_(out), reader_(reader) {}

    void showCode(const std::string& code) override;
    void showLink(const std::string& link) override;
    void setStatus(host::StatusKind kind, const std::string& text) override;
    void setActive(bool active) override;
    // Questions are asked one at a time; a second one waits for its turn.
    bool askConsent(const std::string& caption, const std::string& question, std::stop_token stop) override;
    // Printed only when the state differs from the last one printed.
    void setRequestEnabled(bool enabled) override;
    void setSessionTitle(const std::string& title) override;

    // Shown once at start: the window title and the button and field labels.
    void showTitle(const std::string& title);
    void showLabel(const std::string& key, const std::string& text);

    // The answer to the pending question: true when there was one and the
    // line is taken as its answer, false when no question waits.
    bool offerAnswer(std::string_view line);
    // No more input: the pending question and every later one are refused.
    void inputClosed();

private:
    TerminalOutput& out_;
    const ConsentReader reader_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool asking_ = false;                 // a question is on screen
    std::optional<std::string> answer_;  // its answer, once given
    bool inputClosed_ = false;
    std::optional<bool> request_;  // last request state printed
};

// "y" or "yes", and in French also "o" or "oui", in any letter case, with
// surrounding blanks ignored.
bool isYes(std::string_view answer, bool french = false);

// The question as a person at a terminal reads it: its own lines, then the
// prompt naming the language's yes ("[y/N] ", "[o/N] ").
std::string readableQuestion(std::string_view question, bool french);

}  // namespace zintra::platform
