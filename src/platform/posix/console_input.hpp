#pragma once
// ConsoleInput: the one reader of zintra's stdin. A line whose first word is
// "sim" scripts the simulated desktop or clipboard; "press <button>" presses
// one of the window's buttons; any other line answers the consent question
// on screen, and is ignored when there is none.

#include <functional>
#include <istream>
#include <string_view>

#include "platform/posix/sim_clipboard.hpp"
#include "platform/posix/sim_command.hpp"
#include "platform/posix/sim_desktop.hpp"
#include "platform/posix/terminal_ui.hpp"

namespace zintra::platform {

class ConsoleInput {
public:
    ConsoleInput(TerminalUi& ui, SimDesktop& desktop, SimClipboard& clipboard)
        : ui_(ui), desktop_(desktop), clipboard_(clipboard) {}

    // One line, without its line break (a trailing CR is dropped too).
    void handleLine(std::string_view line);
    // Scripting commands separated by ';' or line breaks, each with or
    // without its leading "sim" (the ZINTRA_SIM variable). Other text is ignored.
    void applyScript(std::string_view script);
    // Reads lines until the end of the input, then refuses consent for good.
    void run(std::istream& in);
    // Receives the button name of every "press <button>" line.
    void onPress(std::function<void(std::string_view)> handler) { press_ = std::move(handler); }

private:
    void apply(const sim::Command& command);

    TerminalUi& ui_;
    SimDesktop& desktop_;
    SimClipboard& clipboard_;
    std::function<void(std::string_view)> press_;
};

}  // namespace zintra::platform
