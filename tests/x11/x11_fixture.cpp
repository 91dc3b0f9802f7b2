/*
 * Provides the suite's shared display and the event-window helper. The first call to sharedDisplay
 * starts one Xvfb that lives until the program exits. Each EventWindow runs the helper program on
 * a display and talks to it in lines over its pipes.
 */
#include "x11_fixture.hpp"

#include <csignal>

namespace zintra::x11test {

const std::string& sharedDisplay() {
    static const std::unique_ptr<Xvfb> server = [] {
        // SIGPIPE is ignored so that writing to a child that has exited returns an error instead
        // of ending the test binary.
        std::signal(SIGPIPE, SIG_IGN);
        return std::make_unique<Xvfb>();
    }();
    return server->display();
}

EventWindow::EventWindow(const std::string& display, int x, int y, int w, int h, const std::string& rgb) {
    child_ = testing::ChildProcess({X11_EVENT_WINDOW, std::to_string(x), std::to_string(y), std::to_string(w),
                                    std::to_string(h), rgb},
                                   {.env = {{"DISPLAY", display}}, .pipes = true});
    // The window counts as ready only if its first line, within 10 s, is exactly "ready".
    ready_ = next(std::chrono::seconds(10)) == "ready";
}

std::string EventWindow::next(std::chrono::milliseconds limit) { return child_.readLine(limit).value_or(""); }

void EventWindow::fill(int x, int y, int w, int h, const std::string& rgb) {
    child_.writeLine("fill " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                     std::to_string(h) + " " + rgb);
    // The helper answers "filled" once the rectangle is drawn. Any other reply, or none within 5
    // s, fails the expectation.
    EXPECT_EQ(next(), "filled");
}

}  // namespace zintra::x11test
