// zintra on the X11 desktop, streaming a still Xvfb screen through our relay
// to the scripted viewer: after the first frame the host stays near idle.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "net/io_threads.hpp"
#include "relay/server.hpp"
#include "scripted_viewer.hpp"
#include "x11_fixture.hpp"

namespace zintra::platform::x11 {
namespace {

using namespace std::chrono_literals;
using zintra::testing::ScriptedViewer;

// Message-type bytes that the scripted viewer counts. The test only compares the counts per type
// before and after the idle stretch.
constexpr std::uint8_t kTile = 2, kFrameEnd = 3, kState = 5;

// utime + stime of a process, in seconds.
double cpuSeconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(f, text);
    // The command name in /proc/PID/stat sits in parentheses and can hold spaces, so splitting
    // starts two characters past the last ')'. That makes the state field v[0], so utime and stime
    // (fields 14 and 15 of the file) land in v[11] and v[12].
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> v;
    for (std::string s; fields >> s && v.size() < 13;) v.push_back(s);
    // A stat that is missing or cut short, such as that of a process that has gone, counts as zero
    // seconds.
    if (v.size() < 13) return 0;
    return (std::stod(v[11]) + std::stod(v[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<std::string> lineStarting(platform::testing::ChildProcess& p, const std::string& prefix) {
    // Lines from the host that lack the prefix are dropped. The search gives up, returning
    // nullopt, once readLine yields no line within 10 s.
    while (auto line = p.readLine(10s))
        if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
    return std::nullopt;
}

TEST(IdleHost, StillXScreenCostsAlmostNoCpu) {
    ASSERT_FALSE(x11test::sharedDisplay().empty());
    relay::RelayConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    config.threads = 1;
    relay::Server server(config);
    ASSERT_TRUE(server.start().ok());
    const std::string base = "127.0.0.1:" + std::to_string(server.port());
    net::IoThreads io{1};

    platform::testing::ChildProcess host({ZINTRA_EXE, "-relay", "ws://" + base + "/zintra/ws", "-site",
                                          "http://" + base + "/zintra/"},
                                         {"DISPLAY=" + x11test::sharedDisplay(), "ZINTRA_DESKTOP=x11", "LANG=C"});
    const auto link = lineStarting(host, "link ");
    ASSERT_TRUE(link);
    auto viewer = ScriptedViewer::joinByLink(io, "ws://" + base + "/zintra/ws", *link);
    ASSERT_TRUE(viewer) << viewer.message();
    auto& v = **viewer;
    ASSERT_TRUE(v.waitControl("joined"));
    v.sendHello("Helper", false);
    ASSERT_TRUE(lineStarting(host, "consent "));
    host.writeLine("y");
    ASSERT_TRUE(v.waitFor(kState) && v.waitFor(kFrameEnd, 1, 10s));
    // Ten frame ends leave the first full frame behind, so the counts taken next hold only the
    // idle stream.
    ASSERT_TRUE(v.waitFor(kFrameEnd, 10, 10s));  // past the first, full frame

    const std::size_t tiles = v.count(kTile), frames = v.count(kFrameEnd);
    const double cpu = cpuSeconds(host.pid());
    const auto start = std::chrono::steady_clock::now();
    // Frames + 1000 is far more than 3 s should bring, so the call works as a timed 3 s wait while
    // the viewer keeps counting.
    v.waitFor(kFrameEnd, frames + 1000, 3s);  // watches a 3 s stretch of the still screen
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // This is the CPU time spent per wall second, as a share of one core: for example, 0.09 s of
    // CPU over 3.0 s gives 0.03, under the 0.05 limit.
    const double share = (cpuSeconds(host.pid()) - cpu) / seconds;

    EXPECT_EQ(v.count(kTile), tiles) << "nothing on the screen changed";
    EXPECT_GE(v.count(kFrameEnd) - frames, 15u) << "the stream kept cycling";
    EXPECT_LT(share, 0.05) << "host CPU share of one core on a still screen";
    std::printf("# idle host CPU on a still X screen: %.2f%% of one core over %.1f s\n", share * 100, seconds);
    v.close();
}

}  // namespace
}  // namespace zintra::platform::x11
