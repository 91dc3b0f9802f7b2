/*
 * Starts a private Xvfb and reads its display number from the line it writes to the pipe given by
 * -displayfd 1. An empty display name marks a server that did not report one within 20 s.
 */
#include "xvfb.hpp"

namespace zintra::x11test {

Xvfb::Xvfb(const std::string& size, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp",
                                  "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = testing::ChildProcess(argv, {.pipes = true});
    // For example, a reported "99" becomes ":99".
    if (auto line = server_.readLine(std::chrono::seconds(20)); line && !line->empty()) display_ = ":" + *line;
}

void Xvfb::stop() { server_.stop(); }

std::optional<std::string> run(const std::string& display, const std::string& command) {
    return testing::runCommand("DISPLAY=" + display + " " + command);
}

}  // namespace zintra::x11test
