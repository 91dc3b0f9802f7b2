/*
 * Reads /proc/<pid>/stat and converts the process's user and system clock ticks to seconds.
 */
#include "process_cpu.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zintra::testing {

double processCpuSeconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(f, text);
    // Fields after the command name, which may itself hold blanks.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> v;
    for (std::string s; fields >> s && v.size() < 13;) v.push_back(s);
    if (v.size() < 13) return 0;
    // Fields here start at the state, so 11 and 12 are utime and stime; 250 + 50 ticks at 100 per
    // second give 3.0.
    return (std::stod(v[11]) + std::stod(v[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace zintra::testing
