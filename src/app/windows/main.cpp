// Zintra.exe: the Windows host. Builds the window on the main thread, starts
// the relay connection loop as a task of its own and runs the window's
// message loop; closing the window ends the process at once with status 0
// (nothing is said to the relay or the viewer). A copy served by a relay
// carries that relay and the helper in its stamp, which stand before the
// command line's flags (so that those win). -h shows the usage in a message
// box (status 0); a bad command line shows its error there too (status 2).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/app.hpp"
#include "host/clock.hpp"
#include "host/options.hpp"
#include "host/texts.hpp"
#include "platform/net/net_relay_dialer.hpp"
#include "platform/win32/clipboard.hpp"
#include "platform/win32/desktop.hpp"
#include "platform/win32/shell.hpp"
#include "platform/win32/site_footer.hpp"
#include "platform/win32/system.hpp"
#include "platform/win32/system_library.hpp"
#include "platform/win32/wide.hpp"
#include "platform/win32/window.hpp"
#include "stamp_block.hpp"

namespace {

// Before anything else of the program runs, static initialisers included
// (101 is the first priority a program may use): from here on DLLs come from
// System32 only, never from the folder the program was started from.
__attribute__((constructor(101))) void restrictDllSearch() { zintra::platform::win32::restrictDllSearchToSystem(); }

using namespace zintra;
using namespace zintra::platform::win32;

[[noreturn]] void run(const host::Options& options) {
    makeDpiAware();
    const host::Texts texts(frenchInterface());
    const host::Clock clock;
    WinWindow ui;
    WinClipboard clipboard;
    WinShell shell;
    WinDesktop desktop;
    platform::NetRelayDialer dialer;
    host::App app(options, host::Platform{ui, clipboard, shell, dialer, desktop}, texts, clock);

    const auto labels = texts.labels(app.helper, siteFooter(options.site));
    ui.build(texts.title(shell.isAdmin()), app.chanPub.has_value(), labels);
    ui.showLink(app.link());
    if (shell.isAdmin()) ui.hideAdmin();
    ui.setActions(
        WindowActions{
            .copy = [&app](std::stop_token) { app.onCopy(); },
            .email = [&app](std::stop_token) { app.onEmail(); },
            .request = [&app](std::stop_token stop) { app.requestHelp(stop); },
            .admin = [&app](std::stop_token) { app.onAdmin(); },
            .stop = [&app](std::stop_token) { app.onStop(); },
        },
        [&app](std::function<void(std::stop_token)> action) { app.tasks().spawn(std::move(action)); });

    std::jthread connection([&app](std::stop_token stop) { app.connectLoop(stop); });
    ui.run();
    // The window is gone: end at once; the other threads stop with the process.
    std::_Exit(0);
}

// The program has no console: what the command line has to say goes into a box.
void showMessage(const std::string& text, UINT icon) {
    const auto wide = wideText(text);
    MessageBoxW(nullptr, pointerOf(wide), L"Zintra", MB_OK | icon);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    if (const auto stamp = app::programStamp()) args = proto::flagsOf(*stamp);
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    const auto parsed = host::parseCommandLine(args, "Zintra.exe");
    switch (parsed.outcome) {
        case host::ParsedCommandLine::Outcome::Help:
            showMessage(parsed.message, MB_ICONINFORMATION);
            return 0;
        case host::ParsedCommandLine::Outcome::Error:
            showMessage(parsed.message, MB_ICONERROR);
            return 2;
        case host::ParsedCommandLine::Outcome::Run:
            break;
    }
    run(parsed.options);
}
