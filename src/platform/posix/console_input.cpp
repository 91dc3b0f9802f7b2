/*
 * Routes each console line or script piece. Simulation commands go to the clipboard when they copy
 * and to the desktop otherwise, "press" lines go to the registered handler, and everything else
 * goes to the terminal UI as an answer.
 */
#include "platform/posix/console_input.hpp"

#include <string>

namespace zintra::platform {

void ConsoleInput::handleLine(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (sim::isSimLine(line)) {
        // A sim line that does not parse is dropped here and never falls through to the other
        // cases.
        if (auto command = sim::parseCommand(line)) apply(*command);
        return;
    }
    if (line.starts_with("press ")) {
        // With no handler registered, press lines are dropped.
        if (press_) press_(line.substr(6));
        return;
    }
    ui_.offerAnswer(line);
}

void ConsoleInput::applyScript(std::string_view script) {
    while (!script.empty()) {
        const auto end = script.find_first_of(";\n");
        std::string_view piece = script.substr(0, end);
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
        while (piece.starts_with(' ')) piece.remove_prefix(1);
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        if (piece.empty()) continue;
        // A piece such as "busy" becomes "sim busy", and "sim busy" stays as it is.
        const std::string line = sim::isSimLine(piece) ? std::string(piece) : "sim " + std::string(piece);
        if (auto command = sim::parseCommand(line)) apply(*command);
    }
}

void ConsoleInput::run(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) handleLine(line);
    // Reached once, whether the stream ended or failed.
    ui_.inputClosed();
}

void ConsoleInput::apply(const sim::Command& command) {
    if (const auto* copy = std::get_if<sim::CopyText>(&command)) {
        clipboard_.userCopies(copy->text);
    } else if (std::holds_alternative<sim::CopyOther>(command)) {
        clipboard_.userCopies(std::nullopt);
    } else {
        desktop_.apply(command);
    }
}

}  // namespace zintra::platform
