// Bounded end-to-end run of the stream over loopback: the relay in-process, a
// zintra host process on the simulated 1920x1080 desktop (its CPU time read
// from /proc/<pid>/stat over a measurement window) and the scripted viewer in
// this process, which joins by the printed link, is accepted with "y" on the
// host's stdin and acknowledges every frame at once.
//
// Scenarios (each a few seconds, each host ended by its pid):
//   busy     "sim busy", tiles only: cycles per second and host CPU.
//   idle     "sim fill 336699": host CPU with nothing changing, then the
//            delay from "sim pixel X Y RRGGBB" on the host's stdin to the
//            viewer holding the tile that covers the pixel.
//   start    consent answer to first frame, by step, on new sessions.
//   encode   in-process: openh264 (SimDesktop::newVideoEncoder) and the 17
//            JPEG row bands at quality 70 (media::TileEncoder) on the same
//            busy frames.
//
// Flags: --only busy|idle|start|encode, --seconds S (busy window, 1..20, default 4;
// the idle window is at least 8 s, since /proc counts CPU in 10 ms ticks),
// --changes N (pixel changes, 1..100), --host PATH, --host-prefix "CMD ARGS"
// (e.g. a profiler run in front of the host; words split on spaces).
// Lines starting with '#' are details; the headline lines come last.

#include "headline.hpp"
#include "host/stream.hpp"
#include "media/changed_rects.hpp"
#include "media/tile_encoder.hpp"
#include "net/io_threads.hpp"
#include "platform/posix/sim_desktop.hpp"
#include "platform/posix/terminal_output.hpp"
#include "relay/server.hpp"
#include "scripted_viewer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The bench's own environment: the host's environment is copied from it below, with its sim and
// locale variables replaced.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using zintra::testing::ScriptedViewer;

// Message types are the first byte of a plain message at the viewer; runStart keys its first-seen
// times on plain[0], and tileOf reads a tile's rectangle from the bytes after it.
constexpr std::uint8_t kTile = 2;
constexpr std::uint8_t kFrameEnd = 3;
constexpr std::uint8_t kState = 5;

// An empty `only` runs every scenario (see wants in main); `host` defaults to the path the build
// supplies.
struct Options {
    std::string only;
    double seconds = 4.0;
    int changes = 20;
    std::string host = ZINTRA_STREAM_HOST_EXE;
    std::vector<std::string> hostPrefix;
};

// Flags are read in pairs, so a last flag with no value is ignored and an unknown flag silently
// skips its value. Values are clamped: "--seconds 0.5" gives 1.0, "--seconds x" gives atof's 0 and
// so 1.0, and "--changes 500" gives 100.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--only") o.only = value;
        else if (flag == "--seconds") o.seconds = std::clamp(std::atof(value.c_str()), 1.0, 20.0);
        else if (flag == "--changes") o.changes = std::clamp(std::atoi(value.c_str()), 1, 100);
        else if (flag == "--host") o.host = value;
        else if (flag == "--host-prefix") {
            // Split on whitespace with no quoting: "perf record -g" becomes three words, put
            // before the host path in the host's argv.
            std::istringstream words(value);
            for (std::string w; words >> w;) o.hostPrefix.push_back(w);
        }
    }
    return o;
}

double secondsSince(SteadyClock::time_point t0) {
    return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

// Flushed at once, so that a detail line is out before a long wait or before the run is killed.
void note(const std::string& text) {
    std::printf("# %s\n", text.c_str());
    std::fflush(stdout);
}

std::string fmt(double v, int decimals = 3) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// One zintra host process with piped stdin and stdout. Only this pid is ever
// signalled; the destructor ends it (SIGTERM, then SIGKILL after 3 s).
class HostProcess {
public:
    // On a pipe or spawn failure the constructor returns with pid_ at -1, so running() is false
    // and openSession gives up.
    HostProcess(const Options& o, const std::string& relayWs, const std::string& site, const std::string& sim) {
        int in[2], out[2];
        // O_CLOEXEC keeps the pipe ends out of the host; dup2 clears the flag on descriptors 0 and
        // 1, so the host gets only those two copies.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        // Prefix words come first, so posix_spawnp looks up the prefix command on PATH and that
        // command is given the host path and its flags.
        std::vector<std::string> args = o.hostPrefix;
        args.insert(args.end(), {o.host, "-relay", relayWs, "-site", site});
        std::vector<std::string> env;
        // Every ZINTRA_SIM*, LC_* and LANG entry is dropped, so the host sees exactly one
        // ZINTRA_SIM, the given scenario, and the C locale.
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "ZINTRA_SIM", 10) != 0 && std::strncmp(*e, "LC_", 3) != 0 &&
                std::strncmp(*e, "LANG=", 5) != 0) {
                env.emplace_back(*e);
            }
        }
        env.push_back("ZINTRA_SIM=" + sim);
        env.push_back("LANG=C");
        // These pointers point into args and env, which stay alive until posix_spawnp has
        // returned.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        // stdin_ is already set even when the spawn failed, so end() still closes it.
        if (rc != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // The reader captures this, so a HostProcess must stay where it is built (a unique_ptr or
        // a local) until end() joins the thread.
        reader_ = std::thread([this, fd = out[0]] { readLines(fd); });
    }

    ~HostProcess() { end(); }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // SIGTERM, then a poll every 5 ms; after 3 s without an exit, SIGKILL and a blocking wait.
    // Once the process is reaped, its stdin is closed and the reader is joined, since the reader
    // stops only when the host's stdout is closed.
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const auto t0 = SteadyClock::now();
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (secondsSince(t0) > 3.0) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(5ms);
            }
            pid_ = -1;
        }
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
        if (reader_.joinable()) reader_.join();
    }

    // Loops over partial writes. On an error it returns silently, e.g. after the host has exited
    // (main ignores SIGPIPE) or when stdin_ is -1.
    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // The first line starting with `prefix` (its remainder), waiting up to `timeout`.
    std::optional<std::string> waitLine(const std::string& prefix, std::chrono::milliseconds timeout) {
        // All kept lines are searched, not only new ones, so a line printed before the call is
        // still found, and the same prefix always yields its first match. Returns nullopt on
        // timeout, or as soon as stdout has ended without a match.
        std::unique_lock lock(mu_);
        std::optional<std::string> found;
        cv_.wait_for(lock, timeout, [&] {
            for (const auto& l : lines_) {
                if (l.rfind(prefix, 0) == 0) {
                    found = l.substr(prefix.size());
                    return true;
                }
            }
            return eof_;
        });
        return found;
    }

    // utime + stime of the whole process (live and ended threads), seconds.
    double cpuSeconds() const {
        // Reads the host's /proc stat file in one read of up to 1024 bytes. Any failure gives 0,
        // including a pid_ of -1 after end().
        const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n <= 0) return 0;
        const std::string text(buf, static_cast<std::size_t>(n));
        // The command name sits in parentheses and may hold spaces, so fields are counted from the
        // last ')'; close + 2 skips ") ".
        const auto close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> v;
        // v[0] is field 3 (state), so v[11] and v[12] are fields 14 and 15, utime and stime, in
        // clock ticks.
        for (std::string s; fields >> s && v.size() < 13;) v.push_back(s);
        if (v.size() < 13) return 0;
        return (std::stod(v[11]) + std::stod(v[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // Run time of the live threads in ns resolution (/proc/<pid>/task/*/schedstat).
    double liveThreadSeconds() const {
        // The first number in each task's schedstat is its run time in nanoseconds. Threads that
        // have ended leave the task directory, so unlike cpuSeconds this counts live threads only.
        const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) return 0;
        double total = 0;
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(dir + "/" + e->d_name + "/schedstat");
            double ns = 0;
            if (f >> ns) total += ns / 1e9;
        }
        ::closedir(d);
        return total;
    }

private:
    // pending carries a partial line over to the next read. Each complete line is stored without
    // its newline, and waiters are woken once per read.
    void readLines(int fd) {
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            std::lock_guard lock(mu_);
            while ((nl = pending.find('\n')) != std::string::npos) {
                // Capped at 10000 lines, so a chatty host cannot grow memory without end; later
                // lines are dropped and waitLine cannot see them.
                if (lines_.size() < 10000) lines_.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
            cv_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mu_);
        eof_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::thread reader_;
    // mu_ guards lines_ and eof_, which the reader thread writes and waitLine reads.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

struct Relay {
    std::unique_ptr<zintra::relay::Server> server;
    std::string ws, site;

    bool start() {
        zintra::relay::RelayConfig c;
        c.address = "127.0.0.1";
        c.port = 0;
        c.threads = 1;
        c.connectionsPerMinute = 10000;
        c.codeLookupsPerMinute = 10000;
        server = std::make_unique<zintra::relay::Server>(c);
        if (auto started = server->start(); !started) {
            note("relay did not start: " + started.message());
            return false;
        }
        // ws is the host's -relay address and the viewer's endpoint; site is passed to the host as
        // -site.
        const std::string base = "127.0.0.1:" + std::to_string(server->port());
        ws = "ws://" + base + "/zintra/ws";
        site = "http://" + base + "/zintra/";
        return true;
    }
};

// A host process and a viewer it has accepted, the first frame received.
struct Session {
    // The destructor ends the host before it closes the viewer, so on any early return from
    // openSession the spawned host is ended too.
    std::unique_ptr<HostProcess> host;
    std::unique_ptr<ScriptedViewer> viewer;

    ~Session() {
        if (host) host->end();  // first the host, so the viewer sees no more traffic
        if (viewer) viewer->close();
    }
};

// The steps must run in this order: host started, its "link " and "code " lines, the viewer joined
// by link and told "joined", hello sent, the host's "consent " line, "y", then a state message and
// a first frame end. Any step that fails writes a note and returns nullptr.
std::unique_ptr<Session> openSession(const Options& o, Relay& relay, zintra::net::IoThreads& io,
                                     const std::string& sim) {
    auto s = std::make_unique<Session>();
    s->host = std::make_unique<HostProcess>(o, relay.ws, relay.site, sim);
    if (!s->host->running()) {
        note("host did not start: " + o.host);
        return nullptr;
    }
    const auto link = s->host->waitLine("link ", 10s);
    if (!link || !s->host->waitLine("code ", 10s)) {
        note("host printed no link or code");
        return nullptr;
    }
    auto viewer = ScriptedViewer::joinByLink(io, relay.ws, *link);
    if (!viewer) {
        note("viewer did not join: " + viewer.message());
        return nullptr;
    }
    s->viewer = std::move(*viewer);
    if (!s->viewer->waitControl("joined", 5s)) {
        note("viewer not joined");
        return nullptr;
    }
    s->viewer->sendHello("Bench", false);  // tiles only
    if (!s->host->waitLine("consent ", 5s)) {
        note("host asked no consent");
        return nullptr;
    }
    s->host->writeLine("y");
    if (!s->viewer->waitFor(kState, 1, 5s) || !s->viewer->waitFor(kFrameEnd, 1, 10s)) {
        note("no first frame");
        return nullptr;
    }
    return s;
}

// A snapshot at one moment: time, the host's /proc CPU seconds, the live-thread schedstat seconds
// and the number of frame ends seen.
struct Window {
    SteadyClock::time_point t;
    double cpu;
    double live;
    std::size_t frames;
};

// Taken as the next frame end arrives, so that a window spans whole cycles.
Window mark(const Session& s) {
    // If no frame end arrives within 1 s, the snapshot is taken anyway, with the count unchanged.
    const std::size_t next = s.viewer->count(kFrameEnd) + 1;
    s.viewer->waitFor(kFrameEnd, next, 1s);
    return {SteadyClock::now(), s.host->cpuSeconds(), s.host->liveThreadSeconds(), s.viewer->count(kFrameEnd)};
}

// Filled by the scenarios and printed by main in a fixed order. Any scenario that sets failed
// makes the exit status 1.
std::map<std::string, double> headlines;
bool failed = false;

// Every rate uses the span between the two marks. For example, 40 cycles in 4.0 s with 2.0 s of
// host CPU give 10 cycles/s, 0.5 of a core and 50 ms per cycle.
void runBusy(const Options& o, Relay& relay, zintra::net::IoThreads& io) {
    auto s = openSession(o, relay, io, "busy");
    if (!s) {
        failed = true;
        return;
    }
    std::this_thread::sleep_for(1s);  // past the first cycles
    const Window a = mark(*s);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    const Window b = mark(*s);
    const double wall = std::chrono::duration<double>(b.t - a.t).count();
    const double cycles = static_cast<double>(b.frames - a.frames);
    const double cpu = b.cpu - a.cpu;
    note("busy: " + fmt(cycles, 0) + " cycles in " + fmt(wall) + " s, host cpu " + fmt(cpu) + " s (/proc stat), " +
         fmt(b.live - a.live) + " s (schedstat of live threads)");
    {
        // Size of what one busy cycle sends.
        const auto tiles = s->viewer->received(kTile);
        const auto frames = s->viewer->count(kFrameEnd);
        std::size_t bytes = 0;
        for (const auto& t : tiles) bytes += t.size();
        if (frames > 0) {
            note("busy: " + fmt(static_cast<double>(tiles.size()) / static_cast<double>(frames), 1) +
                 " tiles and " + fmt(static_cast<double>(bytes) / static_cast<double>(frames) / 1024.0, 1) +
                 " KiB of tiles per frame");
        }
    }
    headlines["stream_full_change_cycles_per_s"] = cycles / wall;
    headlines["stream_full_change_host_cpu"] = cpu / wall;
    // Guarded so that a window with no frame end reports 0 and does not divide by zero.
    headlines["stream_full_change_host_ms_per_cycle"] = cycles > 0 ? 1000.0 * cpu / cycles : 0.0;
}

struct Tile {
    int x, y, w, h;
};

// Bytes 1 to 8 hold x, y, w and h as little-endian 16-bit values; for example m[1]=0x00 and
// m[2]=0x04 give x = 1024. A shorter message gives a zero-sized tile that no pixel falls in.
Tile tileOf(const zintra::testing::Bytes& m) {
    auto le16 = [&](std::size_t i) { return static_cast<int>(m[i] | (m[i + 1] << 8)); };
    return m.size() >= 9 ? Tile{le16(1), le16(3), le16(5), le16(7)} : Tile{-1, -1, 0, 0};
}

// The CPU window is at least 8 s, so 10 ms ticks err by under a few percent. The change phase
// follows on the same session.
void runIdle(const Options& o, Relay& relay, zintra::net::IoThreads& io) {
    auto s = openSession(o, relay, io, "fill 336699");
    if (!s) {
        failed = true;
        return;
    }
    std::this_thread::sleep_for(1s);
    const Window a = mark(*s);
    // With the default --seconds 4 this is 8 s; --seconds 12 gives 12 s.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(o.seconds, 8.0)));
    const Window b = mark(*s);
    const double wall = std::chrono::duration<double>(b.t - a.t).count();
    const double cycles = static_cast<double>(b.frames - a.frames);
    // max(cycles, 1) avoids a division by zero when no frame end fell in the window.
    note("idle: " + fmt(cycles, 0) + " cycles in " + fmt(wall) + " s, host cpu " + fmt(b.cpu - a.cpu) +
         " s (/proc stat), " + fmt(b.live - a.live) + " s (schedstat of live threads), " +
         fmt(1000.0 * (b.live - a.live) / std::max(cycles, 1.0)) + " ms per idle cycle");
    headlines["stream_idle_host_cpu"] = (b.cpu - a.cpu) / wall;

    // Change to viewer: one new pixel at a time, at varying phases of the cycle.
    std::vector<double> ms;
    // seen indexes the viewer's received tiles and only ever advances, so tiles matched for one
    // change are not looked at again for the next.
    std::size_t seen = s->viewer->count(kTile);
    std::uint32_t lcg = 12345;
    for (int i = 0; i < o.changes; ++i) {
        // The coordinates step through the screen: i = 0 gives (50, 30), i = 1 gives (187, 119).
        // The colour alternates between green and red, both unlike the 336699 fill, so every write
        // is a change.
        const int x = (137 * i + 50) % 1920, y = (89 * i + 30) % 1080;
        const auto t0 = SteadyClock::now();
        s->host->writeLine("sim pixel " + std::to_string(x) + " " + std::to_string(y) + (i % 2 ? " ff0000" : " 00ff00"));
        bool got = false;
        while (!got && secondsSince(t0) < 2.0) {
            // Waits in 100 ms slices, so the 2 s limit is checked at least that often.
            if (!s->viewer->waitFor(kTile, seen + 1, 100ms)) continue;
            const auto tiles = s->viewer->received(kTile);
            for (; seen < tiles.size(); ++seen) {
                const Tile t = tileOf(tiles[seen]);
                got = got || (x >= t.x && x < t.x + t.w && y >= t.y && y < t.y + t.h);
            }
        }
        // The delay covers the write to the host's stdin, the host's cycle, the relay and the
        // viewer receiving a tile that covers the pixel.
        if (got) ms.push_back(1000.0 * secondsSince(t0));
        lcg = lcg * 1664525u + 1013904223u;
        // Seeded with 12345, the pause is 120 to 219 ms in the same sequence on every run, so each
        // change lands at a different phase of the host's cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(120 + (lcg >> 16) % 100));
    }
    // One change that is not seen marks the run as failed, but the median below is still taken
    // over the changes that were seen.
    if (ms.size() < static_cast<std::size_t>(o.changes)) {
        note("change to viewer: " + std::to_string(o.changes - static_cast<int>(ms.size())) + " changes not seen in 2 s");
        failed = true;
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // p90 index: 20 samples give 20*9/10 - 1 = 17, the 18th smallest; 5 samples give 4, the
    // largest.
    const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    note("change to viewer over " + std::to_string(ms.size()) + " changes: min " + fmt(ms.front(), 1) + ", median " +
         fmt(median, 1) + ", p90 " + fmt(ms[ms.size() * 9 / 10 - (ms.size() >= 10 ? 1 : 0)], 1) + ", max " +
         fmt(ms.back(), 1) + " ms");
    headlines["stream_change_to_viewer_ms"] = median;
}

// CPU time of this thread alone, so work on the io thread is not counted in the encode figures.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Takes a copy to sort. An even count averages the two middle values. Callers pass it only
// non-empty vectors.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Each busy frame is grabbed once and given to both encoders. The first three frames warm up and
// are not counted, and a failed grab ends the loop early, so n is the number of frames actually
// measured.
void runEncode() {
    using namespace zintra;
    std::ostringstream sink;
    platform::TerminalOutput out(sink);
    const host::Clock clock;
    platform::SimDesktop desktop(out, clock);
    desktop.apply(platform::sim::SetBusy{true});
    const host::Monitor m{0, 0, 1920, 1080, true, false};
    auto capturer = desktop.newCapturer(m);
    // Frame rate and bitrate are the ones the stream uses for a 1920x1080 monitor.
    auto encoder = desktop.newVideoEncoder(1920, 1080, host::StreamConstants::kVideoFps, host::videoBitrate(1920, 1080));
    if (!capturer || !encoder) {
        note("encode: no capturer or encoder");
        failed = true;
        return;
    }
    media::TileEncoder tiles;
    constexpr int kWarm = 3, kFrames = 40;
    std::vector<double> videoMs, videoCpuMs, jpegMs, jpegCpuMs;
    std::size_t videoBytes = 0, jpegBytes = 0;
    for (int i = 0; i < kWarm + kFrames; ++i) {
        if (!(*capturer)->grab()) break;
        const auto bits = (*capturer)->bits();
        auto t0 = SteadyClock::now();
        double c0 = threadCpuSeconds();
        auto au = (*encoder)->encode(bits, 1920);
        const double vMs = 1000.0 * secondsSince(t0), vCpu = 1000.0 * (threadCpuSeconds() - c0);
        if (!au) {
            note("encode: openh264 failed: " + au.message());
            failed = true;
            return;
        }
        t0 = SteadyClock::now();
        c0 = threadCpuSeconds();
        // Compared against an empty previous frame, the whole frame counts as changed, so every
        // band is encoded, as on a full refresh.
        const auto rects = media::changedRects({}, bits, 1920, 1080, true);
        std::size_t bytes = 0;
        for (const auto& r : rects) {
            if (auto jpeg = tiles.encode(bits, 1920, r, host::StreamConstants::kMaxQuality)) bytes += jpeg->size();
        }
        const double jMs = 1000.0 * secondsSince(t0), jCpu = 1000.0 * (threadCpuSeconds() - c0);
        if (i < kWarm) continue;
        videoMs.push_back(vMs);
        videoCpuMs.push_back(vCpu);
        jpegMs.push_back(jMs);
        jpegCpuMs.push_back(jCpu);
        videoBytes += au->size();
        jpegBytes += bytes;
    }
    if (videoMs.empty()) return;
    const double n = static_cast<double>(videoMs.size());
    note("encode over " + fmt(n, 0) + " busy frames: openh264 median " + fmt(median(videoMs)) + " ms (cpu " +
         fmt(median(videoCpuMs)) + "), " + fmt(static_cast<double>(videoBytes) / n / 1024.0, 1) +
         " KiB/frame; jpeg 17 bands q70 median " + fmt(median(jpegMs)) + " ms (cpu " + fmt(median(jpegCpuMs)) + "), " +
         fmt(static_cast<double>(jpegBytes) / n / 1024.0, 1) + " KiB/frame");
    // Headlines use wall-time medians; the thread-CPU medians appear only in the note.
    headlines["video_encode_ms_1080p"] = median(videoMs);
    headlines["jpeg_full_refresh_ms_1080p"] = median(jpegMs);
}

// Where an idle cycle's time goes, in-process: the grab of an unchanged flat
// 1920x1080 screen, the comparison with the previous frame (nothing differs,
// so every byte is read) and the copy into the previous frame that the stream
// loop makes every cycle. A cache-sized buffer is written in between so that
// each step starts cold, as it does after the loop's 100 ms sleep.
void runIdleParts() {
    using namespace zintra;
    // Prints only a note and sets no headline. Returns silently if no capturer can grab.
    std::ostringstream sink;
    platform::TerminalOutput out(sink);
    const host::Clock clock;
    platform::SimDesktop desktop(out, clock);
    desktop.apply(platform::sim::Fill{0x336699});
    auto capturer = desktop.newCapturer(host::Monitor{0, 0, 1920, 1080, true, false});
    if (!capturer || !(*capturer)->grab()) return;
    std::vector<std::uint8_t> prev((*capturer)->bits().begin(), (*capturer)->bits().end());
    // 32 MiB (32u << 20 bytes), filled with a different byte before each timed step so that no
    // step finds the previous one's data in cache.
    std::vector<std::uint8_t> evict(32u << 20);
    std::vector<double> grabMs, compareMs, copyMs;
    for (int i = 0; i < 30; ++i) {
        std::memset(evict.data(), i, evict.size());
        auto t0 = SteadyClock::now();
        (void)(*capturer)->grab();
        grabMs.push_back(1000.0 * secondsSince(t0));
        const auto bits = (*capturer)->bits();
        std::memset(evict.data(), i + 1, evict.size());
        t0 = SteadyClock::now();
        const auto rects = media::changedRects(prev, bits, 1920, 1080, false);
        compareMs.push_back(1000.0 * secondsSince(t0));
        // On a flat fill nothing should differ from the previous frame; a change here means the
        // compare timing did not read the whole frame.
        if (!rects.empty()) note("idle parts: unexpected change");
        std::memset(evict.data(), i + 2, evict.size());
        t0 = SteadyClock::now();
        std::memcpy(prev.data(), bits.data(), std::min(prev.size(), bits.size()));
        copyMs.push_back(1000.0 * secondsSince(t0));
    }
    note("idle cycle parts (median, cold cache): grab " + fmt(median(grabMs)) + " ms, compare " +
         fmt(median(compareMs)) + " ms, copy to previous frame " + fmt(median(copyMs)) + " ms");
}

// Consent to first picture: a new host and viewer each time, "y" written as
// soon as the consent line shows; every step timed from that write by the
// arrival of its first message at the viewer (medians of the runs).
void runStart(const Options& o, Relay& relay, zintra::net::IoThreads& io) {
    // Each run spawns a new host on the sim "desktop" scenario, so every start is a new session.
    constexpr std::uint8_t kHello = 1;
    constexpr int kRuns = 7;
    const char* steps[] = {"accepted", "hello", "first tile", "first frame end"};
    const std::uint8_t types[] = {kState, kHello, kTile, kFrameEnd};
    std::vector<std::vector<double>> ms(4);
    for (int run = 0; run < kRuns; ++run) {
        // Declared before viewer, so it is destroyed after the viewer and its reader.
        std::mutex mu;  // outlives the viewer, whose reader uses it
        std::map<std::uint8_t, SteadyClock::time_point> firstSeen;
        HostProcess host(o, relay.ws, relay.site, "desktop");
        const auto link = host.waitLine("link ", 10s);
        if (!link || !host.waitLine("code ", 10s)) {
            note("start: host printed no link or code");
            failed = true;
            return;
        }
        auto viewer = ScriptedViewer::joinByLink(io, relay.ws, *link);
        if (!viewer || !(*viewer)->waitControl("joined", 5s)) {
            note("start: viewer did not join");
            failed = true;
            return;
        }
        (*viewer)->observe([&](const zintra::testing::Bytes& plain, std::size_t) {
            std::lock_guard lock(mu);
            // try_emplace keeps only the first arrival of each message type; later messages of
            // that type leave it as it was.
            firstSeen.try_emplace(plain[0], SteadyClock::now());
        });
        (*viewer)->sendHello("Bench", false);
        if (!host.waitLine("consent ", 5s)) {
            note("start: no consent question");
            failed = true;
            return;
        }
        // Taken just before "y" is written, so every step is timed from the answer.
        const auto answered = SteadyClock::now();
        host.writeLine("y");
        if (!(*viewer)->waitFor(kFrameEnd, 1, 10s)) {
            note("start: no first frame");
            failed = true;
            return;
        }
        {
            std::lock_guard lock(mu);
            std::string line = "start run " + std::to_string(run + 1) + ":";
            for (std::size_t i = 0; i < 4; ++i) {
                const double t = std::chrono::duration<double, std::milli>(firstSeen[types[i]] - answered).count();
                ms[i].push_back(t);
                line += std::string(" ") + steps[i] + " " + fmt(t, 1);
            }
            note(line + " ms");
        }
        // Ended each run, so no more than one host of this scenario runs at a time. On an early
        // return, the destructors of host and viewer end them instead.
        host.end();
        (*viewer)->close();
    }
    // With kRuns = 7 the vector always holds seven values, and v[3] is the true median.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (std::size_t i = 0; i < 4; ++i) note(std::string("start: consent answer to ") + steps[i] + ", median " +
                                               fmt(median(ms[i]), 1) + " ms");
    headlines["stream_consent_to_first_frame_ms"] = median(ms[3]);
}

}  // namespace

int main(int argc, char** argv) {
    // Ignored, so a write to an ended host's stdin or to a closed socket returns an error instead
    // of killing the bench.
    std::signal(SIGPIPE, SIG_IGN);
    const Options o = parse(argc, argv);
    // An empty --only selects every scenario.
    const auto wants = [&](const char* name) { return o.only.empty() || o.only == name; };
    const auto started = SteadyClock::now();
    {
        Relay relay;
        // The relay and its io thread live only in this block, so they are stopped before the
        // in-process encode and idle-part timings run. IoThreads is declared after the relay and
        // so is destroyed first.
        if ((wants("busy") || wants("idle") || wants("start")) && relay.start()) {
            zintra::net::IoThreads io(1);
            if (wants("start")) runStart(o, relay, io);
            if (wants("busy")) runBusy(o, relay, io);
            if (wants("idle")) runIdle(o, relay, io);
        }
    }
    if (wants("encode")) runEncode();
    if (wants("idle")) runIdleParts();
    // For example, 50 ms of host CPU per cycle over 25 ms for an in-process full refresh prints
    // 2.00.
    if (headlines.count("stream_full_change_host_ms_per_cycle") && headlines.count("jpeg_full_refresh_ms_1080p")) {
        // Less sensitive to a loaded machine than either figure alone.
        note("host cpu per full-change cycle / in-process jpeg full refresh: " +
             fmt(headlines["stream_full_change_host_ms_per_cycle"] / headlines["jpeg_full_refresh_ms_1080p"], 2));
    }
    note("total " + fmt(secondsSince(started), 1) + " s");

    // Only headlines a scenario set are printed, in this order, after all the '#' detail lines.
    const char* order[] = {"stream_full_change_cycles_per_s", "stream_full_change_host_cpu",
                           "stream_full_change_host_ms_per_cycle", "stream_idle_host_cpu",
                           "stream_change_to_viewer_ms", "stream_consent_to_first_frame_ms", "video_encode_ms_1080p", "jpeg_full_refresh_ms_1080p"};
    for (const char* name : order) {
        if (auto it = headlines.find(name); it != headlines.end()) zintra::bench::headline(name, it->second);
    }
    return failed ? 1 : 0;
}
