#pragma once
// A private Xvfb server for one test suite: started on a display number it
// picks itself (-displayfd), ended by its process id.

#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace zintra::x11test {

class Xvfb {
public:
    // size "1920x1080x24"; extra arguments follow (e.g. "-extension", "MIT-SHM").
    explicit Xvfb(const std::string& size = "1920x1080x24", const std::vector<std::string>& extra = {});
    bool running() const { return !display_.empty(); }
    // ":N"
    const std::string& display() const { return display_; }
    // Ends the server now (the display goes away).
    void stop();

private:
    testing::ChildProcess server_;
    std::string display_;
};

// Runs a shell command with DISPLAY set; its stdout, or nullopt when it
// failed.
std::optional<std::string> run(const std::string& display, const std::string& command);

}  // namespace zintra::x11test
