// zintra on Linux: the host core with a terminal window (lines on stdout,
// answers and scripting commands on stdin) and a simulated desktop, or the X
// display named by DISPLAY with ZINTRA_DESKTOP=x11. Runs until
// SIGINT or SIGTERM, which end it at once with status 0; the end of stdin
// does not end it.

#include <csignal>
#include <functional>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/app.hpp"
#include "host/clock.hpp"
#include "host/options.hpp"
#include "host/texts.hpp"
#include "platform/net/net_relay_dialer.hpp"
#include "platform/posix/console_input.hpp"
#include "platform/posix/language.hpp"
#include "platform/posix/posix_shell.hpp"
#include "platform/posix/sim_clipboard.hpp"
#include "platform/posix/sim_desktop.hpp"
#include "platform/posix/terminal_output.hpp"
#include "platform/posix/terminal_ui.hpp"
#include "platform/x11/x11_clipboard.hpp"
#include "platform/x11/x11_desktop.hpp"

#ifndef ZINTRA_RELAY_HOST
#define ZINTRA_RELAY_HOST "localhost"
#endif

namespace {

using namespace zintra;

// Blocks the ending signals in this thread and in every thread started after,
// so that only waitForEndSignal() sees them.
sigset_t blockEndSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A reader that went away must not kill the host.
    std::signal(SIGPIPE, SIG_IGN);
    return set;
}

void waitForEndSignal(const sigset_t& set) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
}

// The window's texts, shown once: the title and the labels of the buttons
// that exist (no request button without a help channel, no administrator
// button when already elevated).
void showWindowTexts(platform::TerminalUi& ui, const host::App& app, bool admin,
                     const std::map<std::string, std::string>& labels) {
    ui.showTitle(app.texts.title(admin));
    for (const auto& [key, text] : labels) {
        if (key == "request" && !app.chanPub) continue;
        if (key == "admin" && admin) continue;
        ui.showLabel(key, text);
    }
}

int run(const host::Options& options) {
    const sigset_t endSignals = blockEndSignals();

    platform::TerminalOutput out(std::cout);
    const bool french = platform::frenchInterface(platform::localeFromEnvironment());
    platform::TerminalUi ui(out, platform::ConsentReader::forStderr(french));
    const host::Clock clock;
    platform::SimDesktop simDesktop(out, clock);
    platform::SimClipboard simClipboard(out);
    host::Desktop* desktop = &simDesktop;
    host::Clipboard* clipboard = &simClipboard;
    std::unique_ptr<platform::x11::X11Desktop> x11Desktop;
    std::unique_ptr<platform::x11::X11Clipboard> x11Clipboard;
    if (const char* kind = std::getenv("ZINTRA_DESKTOP"); kind && std::string_view(kind) == "x11") {
        auto openedDesktop = platform::x11::X11Desktop::open();
        auto openedClipboard = platform::x11::X11Clipboard::open();
        if (!openedDesktop || !openedClipboard) {
            std::cerr << "zintra: " << (openedDesktop ? openedClipboard.message() : openedDesktop.message()) << "\n"
                      << std::flush;
            return 1;
        }
        x11Desktop = std::move(*openedDesktop);
        x11Clipboard = std::move(*openedClipboard);
        desktop = x11Desktop.get();
        clipboard = x11Clipboard.get();
    }
    platform::PosixShell shell(out, platform::ShellSettings::fromEnvironment());
    platform::NetRelayDialer dialer;
    platform::ConsoleInput input(ui, simDesktop, simClipboard);
    if (const char* script = std::getenv("ZINTRA_SIM")) input.applyScript(script);

    const host::Texts texts(french);
    host::App app(options, host::Platform{ui, *clipboard, shell, dialer, *desktop}, texts, clock);
    const bool admin = shell.isAdmin();
    const auto labels = texts.labels(app.helper, std::string(ZINTRA_RELAY_HOST) + "/zintra");
    showWindowTexts(ui, app, admin, labels);
    ui.showLink(app.link());
    ui.setStatus(host::StatusKind::Normal, labels.at("waiting"));
    if (app.chanPub) ui.setRequestEnabled(true);

    // Each button press runs its action on a task of its own.
    input.onPress([&app](std::string_view button) {
        const std::map<std::string_view, std::function<void(std::stop_token)>> actions = {
            {"copy", [&app](std::stop_token) { app.onCopy(); }},
            {"email", [&app](std::stop_token) { app.onEmail(); }},
            {"stop", [&app](std::stop_token) { app.onStop(); }},
            {"admin", [&app](std::stop_token) { app.onAdmin(); }},
            {"request", [&app](std::stop_token stop) { app.requestHelp(stop); }},
        };
        if (auto it = actions.find(button); it != actions.end()) app.tasks().spawn(it->second);
    });

    std::jthread connection([&app](std::stop_token stop) { app.connectLoop(stop); });
    std::jthread reader([&input] { input.run(std::cin); });

    waitForEndSignal(endSignals);
    // The window closed: the process ends at once; nothing is said to the
    // relay or the viewer, and the other threads stop with the process.
    out.flush();
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto parsed = host::parseCommandLine(args, argc > 0 ? argv[0] : "zintra");
    switch (parsed.outcome) {
        case host::ParsedCommandLine::Outcome::Help:
            std::cerr << parsed.message << std::flush;
            return 0;
        case host::ParsedCommandLine::Outcome::Error:
            std::cerr << parsed.message << std::flush;
            return 2;
        case host::ParsedCommandLine::Outcome::Run:
            break;
    }
    return run(parsed.options);
}
