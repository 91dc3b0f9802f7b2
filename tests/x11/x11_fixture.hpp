#pragma once
// One Xvfb for the whole binary, and helpers shared by the X11 suites.

#include <gtest/gtest.h>

#include <string>

#include "child_process.hpp"
#include "xvfb.hpp"

namespace zintra::x11test {

// The suite's display (started on first use, ended at exit).
const std::string& sharedDisplay();

// An event window of ours on `display`, ready (mapped and focused).
class EventWindow {
public:
    EventWindow(const std::string& display, int x, int y, int w, int h, const std::string& rgb);
    bool ready() const { return ready_; }
    // The next line the window printed, "" after the limit.
    std::string next(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Paints a rectangle of the window and waits until it is drawn.
    void fill(int x, int y, int w, int h, const std::string& rgb);

private:
    testing::ChildProcess child_;
    bool ready_ = false;
};

}  // namespace zintra::x11test
