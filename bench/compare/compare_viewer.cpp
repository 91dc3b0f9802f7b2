// compare_viewer: one viewer of the comparison, for one server and one
// scene. It connects, lets the first picture arrive, runs the scene command,
// counts what arrives while the scene is active, then, with the scene's
// windows still open, lets the screen settle for a second and compares its
// picture with the screen.
//
//   compare_viewer rfb PORT tight|zrle SERVER_PID MARKER_LOG SCENE_COMMAND
//   compare_viewer zintra|zintra-s1 ZINTRA_EXE MARKER_LOG SCENE_COMMAND
//
// zintra asks for the second picture stream (drawn with the reference
// decoder); zintra-s1 takes the first (JPEG tiles and H.264).
//
// The scene: a shell command run with ZINTRA_COMPARE_REST=PATH in its
// environment. It creates PATH when its activity stops, then waits (at most
// 30 s) for PATH.done, which the viewer creates once it has measured the
// picture at rest, and closes its windows. A scene that ends without
// creating PATH is at rest when it ends.
//
// The marker: a 32x32 square at (1880, 8) whose colour changes, logged as
// "<steady ms> <rrggbb>" per change in MARKER_LOG once the X server has drawn
// it (tests/x11 marker_window); the viewer notes on the same monotonic clock
// when it shows each colour. The zintra viewer declares H.264 and decodes the
// video frames with openh264 into its picture. Prints one line:
//   result BYTES_PER_S UPDATES_PER_S LATENCY_P50_MS LATENCY_P95_MS CPU_PCT PSNR_DB MARKERS_SEEN/MARKERS
// (latencies -1 when no marker was seen).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <fcntl.h>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <wels/codec_api.h>

#include "net/io_threads.hpp"
#include "relay/server.hpp"
#include "rfb_client.hpp"
#include "process_cpu.hpp"
#include "scripted_viewer.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
constexpr int kMarkerX = 1880 + 16, kMarkerY = 8 + 16;

// The marker program's clock (CLOCK_MONOTONIC).
std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}


pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}, bool quiet = true) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// What the viewer shows, and when the marker changed colour in it.
struct View {
    std::mutex mu;
    std::vector<std::uint32_t> picture;
    int w = 1920, h = 1080;
    std::uint32_t marker = 0xffffffff;
    std::vector<std::pair<std::int64_t, std::uint32_t>> markerSeen;
    void noteMarker() {
        if (picture.size() < static_cast<std::size_t>(w) * h) return;
        const std::uint32_t c = picture[static_cast<std::size_t>(kMarkerY) * w + kMarkerX] & 0xffffff;
        if (c != marker) {
            marker = c;
            markerSeen.emplace_back(steadyMs(), c);
        }
    }
};

// Lossy pictures shift a flat colour a little.
bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 12) return false;
    return true;
}

struct Latency {
    double p50 = -1, p95 = -1;
    int seen = 0, changes = 0;
};

// Change-to-viewer latencies (median and 95th percentile) of the changes
// logged between `from` and `to`, and how many of them were seen.
Latency latency(const std::string& log, std::int64_t from, std::int64_t to, const View& v) {
    std::ifstream f(log);
    std::vector<double> lat;
    Latency out;
    std::int64_t t;
    std::string hex;
    while (f >> t >> hex) {
        if (t < from || t > to) continue;
        ++out.changes;
        const auto colour = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
        for (const auto& [seen, c] : v.markerSeen) {
            if (seen >= t && near(c, colour)) {
                lat.push_back(static_cast<double>(seen - t));
                break;
            }
        }
    }
    if (lat.empty()) return out;
    std::sort(lat.begin(), lat.end());
    out.p50 = lat[lat.size() / 2];
    out.p95 = lat[std::min(lat.size() - 1, lat.size() * 95 / 100)];
    out.seen = static_cast<int>(lat.size());
    return out;
}

// What keeps changing on the still screen (the marker and the clock) and
// the pointer, which VNC servers paint into the picture for viewers that
// take no cursor shapes.
bool leftOut(int x, int y, int pointerX, int pointerY) {
    const bool marker = x >= 1880 && x < 1912 && y >= 8 && y < 40;
    const bool clock = x < 240 && y >= 1020;
    const bool pointer = x >= pointerX - 32 && x < pointerX + 32 && y >= pointerY - 32 && y < pointerY + 32;
    return marker || clock || pointer;
}

// Writes a picture of 0xRRGGBB pixels as a binary PPM.
void writePpm(const std::string& path, const std::vector<std::uint32_t>& picture, int w, int h) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h && i < picture.size(); ++i) {
        const char rgb[3] = {static_cast<char>(picture[i] >> 16), static_cast<char>(picture[i] >> 8),
                             static_cast<char>(picture[i])};
        f.write(rgb, 3);
    }
}

// PSNR of the viewer's picture against the screen now, leaving out the
// marker, the clock and the pointer. With ZINTRA_COMPARE_DUMP=PREFIX both
// pictures are kept as PREFIX-viewer.ppm and PREFIX-screen.ppm.
double psnr(const std::vector<std::uint32_t>& picture, int w, int h) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return -1;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    int px = -100, py = -100;
    if (auto* q = xcb_query_pointer_reply(c, xcb_query_pointer(c, s->root), nullptr)) {
        px = q->root_x;
        py = q->root_y;
        std::free(q);
    }
    double se = 0;
    std::size_t n = 0;
    const char* dump = std::getenv("ZINTRA_COMPARE_DUMP");
    std::vector<std::uint32_t> screen(dump ? static_cast<std::size_t>(w) * h : 0);
    for (int y = 0; y < h; y += 64) {
        const int bh = std::min(64, h - y);
        auto* r = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, static_cast<std::int16_t>(y),
                             static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(bh), ~0u),
            nullptr);
        if (!r) break;
        const auto* d = xcb_get_image_data(r);
        for (int j = 0; j < bh; ++j)
            for (int i = 0; i < w; ++i) {
                if (leftOut(i, y + j, px, py)) continue;
                const auto* p = d + (static_cast<std::size_t>(j) * w + i) * 4;
                if (dump) screen[static_cast<std::size_t>(y + j) * w + i] = (p[2] << 16) | (p[1] << 8) | p[0];
                const std::uint32_t shown = picture[static_cast<std::size_t>(y + j) * w + i];
                for (int ch = 0; ch < 3; ++ch) {
                    const double diff = double(p[ch]) - double((shown >> (8 * ch)) & 0xff);
                    se += diff * diff;
                }
                n += 3;
            }
        std::free(r);
    }
    xcb_disconnect(c);
    if (dump) {
        writePpm(std::string(dump) + "-viewer.ppm", picture, w, h);
        writePpm(std::string(dump) + "-screen.ppm", screen, w, h);
    }
    if (n == 0) return -1;
    const double mse = se / static_cast<double>(n);
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool decodeTile(const std::uint8_t* jpeg, std::size_t size, int x, int y, View& v) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jerr.error_exit = [](j_common_ptr) { throw 0; };
    try {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, jpeg, static_cast<unsigned long>(size));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        std::vector<std::uint8_t> row(cinfo.output_width * 3);
        while (cinfo.output_scanline < cinfo.output_height) {
            const int yy = y + static_cast<int>(cinfo.output_scanline);
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&cinfo, &r, 1);
            for (unsigned i = 0; i < cinfo.output_width; ++i) {
                const int xx = x + static_cast<int>(i);
                if (xx < v.w && yy < v.h)
                    v.picture[static_cast<std::size_t>(yy) * v.w + xx] =
                        (row[i * 3] << 16) | (row[i * 3 + 1] << 8) | row[i * 3 + 2];
            }
        }
        jpeg_finish_decompress(&cinfo);
    } catch (int) {
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The zintra viewer's H.264 decoding: openh264, as the page decodes the
// video frames, into the picture at the monitor's origin.
class H264View {
public:
    ~H264View() { reset(); }
    void reset() {
        if (!d_) return;
        d_->Uninitialize();
        WelsDestroyDecoder(d_);
        d_ = nullptr;
    }
    bool start() {
        reset();
        if (WelsCreateDecoder(&d_) != 0 || !d_) return false;
        SDecodingParam p{};
        p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        if (d_->Initialize(&p) != 0) {
            WelsDestroyDecoder(d_);
            d_ = nullptr;
        }
        return d_ != nullptr;
    }
    // Decodes one access unit; a picture that comes out goes into v.
    bool decode(const std::uint8_t* au, std::size_t size, View& v) {
        return decode(au, size, v.w, v.h, [&](int x, int y, std::uint32_t rgb) {
            v.picture[static_cast<std::size_t>(y) * v.w + x] = rgb;
        });
    }
    // Decodes one access unit; put(x, y, 0xRRGGBB) for each pixel of a
    // picture that comes out, cropped to w x h.
    template <typename Put>
    bool decode(const std::uint8_t* au, std::size_t size, int pw, int ph, Put put) {
        if (!d_ && !start()) return false;
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        d_->DecodeFrameNoDelay(au, static_cast<int>(size), planes, &info);
        if (info.iBufferStatus != 1) return false;
        ++frames;
        const auto& b = info.UsrData.sSystemBuffer;
        const int w = std::min(b.iWidth, pw), h = std::min(b.iHeight, ph);
        for (int y = 0; y < h; ++y) {
            const unsigned char* yr = planes[0] + static_cast<std::ptrdiff_t>(y) * b.iStride[0];
            const unsigned char* ur = planes[1] + static_cast<std::ptrdiff_t>(y / 2) * b.iStride[1];
            const unsigned char* vr = planes[2] + static_cast<std::ptrdiff_t>(y / 2) * b.iStride[1];
            for (int x = 0; x < w; ++x) {
                // BT.601 limited range, as the host converts.
                const int c = 298 * (yr[x] - 16), d = ur[x / 2] - 128, e = vr[x / 2] - 128;
                const int r = std::clamp((c + 409 * e + 128) >> 8, 0, 255);
                const int g = std::clamp((c - 100 * d - 208 * e + 128) >> 8, 0, 255);
                const int bl = std::clamp((c + 516 * d + 128) >> 8, 0, 255);
                put(x, y, static_cast<std::uint32_t>((r << 16) | (g << 8) | bl));
            }
        }
        return true;
    }
    std::uint64_t frames = 0;

private:
    ISVCDecoder* d_ = nullptr;
};

struct Totals {
    std::uint64_t bytes = 0, updates = 0;
};

// What was measured while the scene was active.
struct Active {
    Totals totals;
    double seconds = 0, cpu = 0;
    std::int64_t from = 0, to = 0;
};

void report(const Active& a, double q, const View& v, const std::string& log) {
    const Latency l = latency(log, a.from, a.to, v);
    std::printf("result %.0f %.2f %.0f %.0f %.2f %.2f %d/%d\n", static_cast<double>(a.totals.bytes) / a.seconds,
                static_cast<double>(a.totals.updates) / a.seconds, l.p50, l.p95, a.cpu * 100 / a.seconds, q, l.seen,
                l.changes);
}

// One run of the scene command (see the top of this file).
class Scene {
public:
    Scene(const std::string& command, const std::string& restPath) : rest_(restPath) {
        std::remove(rest_.c_str());
        std::remove((rest_ + ".done").c_str());
        pid_ = spawn({"/bin/bash", "-c", command}, {"ZINTRA_COMPARE_REST=" + rest_}, false);
    }
    ~Scene() {
        measured();
        if (pid_ > 0 && !ended_) {
            // Bounded: the scene waits at most 30 s for PATH.done.
            waitpid(pid_, nullptr, 0);
        }
        std::remove(rest_.c_str());
        std::remove((rest_ + ".done").c_str());
    }
    bool started() const { return pid_ > 0; }
    // The scene's activity has stopped (or the scene has ended).
    bool atRest() {
        if (access(rest_.c_str(), F_OK) == 0) return true;
        if (!ended_ && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }
    // Lets the scene close its windows.
    void measured() {
        if (std::FILE* f = std::fopen((rest_ + ".done").c_str(), "w")) std::fclose(f);
    }

private:
    std::string rest_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

constexpr auto kSettle = 1s;
constexpr auto kLongestScene = std::chrono::minutes(10);

int runRfb(char** argv) {
    const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    const auto enc = std::string(argv[3]) == "tight" ? zintra::compare::RfbEncoding::Tight
                                                      : zintra::compare::RfbEncoding::Zrle;
    const int serverPid = std::stoi(argv[4]);
    const std::string log = argv[5], command = argv[6];
    std::unique_ptr<zintra::compare::RfbClient> client;
    for (int i = 0; i < 50 && !client; ++i) {
        auto c = zintra::compare::RfbClient::connect(port, enc, 7);
        if (c) client = std::move(*c);
        else std::this_thread::sleep_for(100ms);
    }
    if (!client) {
        std::fprintf(stderr, "compare_viewer: cannot reach the RFB server on port %u\n", port);
        return 1;
    }
    View v;
    const auto sync = [&] {
        std::lock_guard lock(v.mu);
        v.w = client->width();
        v.h = client->height();
        v.picture = client->picture();
        v.noteMarker();
    };
    if (!client->runUntil(SteadyClock::now() + 2s, sync)) return 1;
    const std::uint64_t bytes0 = client->bytesReceived(), updates0 = client->updates();
    const double cpu0 = zintra::testing::processCpuSeconds(serverPid);
    const auto t0 = SteadyClock::now();
    Active a;
    a.from = steadyMs();
    Scene scene(command, log + ".rest");
    if (!scene.started()) return 1;
    bool ok = true;
    while (ok && !scene.atRest() && SteadyClock::now() - t0 < kLongestScene)
        ok = client->runUntil(SteadyClock::now() + 50ms, sync);
    a.seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    a.cpu = zintra::testing::processCpuSeconds(serverPid) - cpu0;
    a.totals = {client->bytesReceived() - bytes0, client->updates() - updates0};
    a.to = steadyMs();
    if (ok) ok = client->runUntil(SteadyClock::now() + kSettle, sync);
    if (!ok) std::fprintf(stderr, "compare_viewer: the RFB stream broke\n");
    const double q = psnr(v.picture, v.w, v.h);
    scene.measured();
    report(a, q, v, log);
    return ok ? 0 : 1;
}

int runZintra(char** argv, int stream) {
    const std::string exe = argv[2];
    const std::string log = argv[3], command = argv[4];
    zintra::relay::RelayConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    config.threads = 1;
    zintra::relay::Server server(config);
    if (!server.start()) return 1;
    const std::string base = "127.0.0.1:" + std::to_string(server.port());
    const std::string ws = "ws://" + base + "/zintra/ws";

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{exe, "-relay", ws, "-site", "http://" + base + "/zintra/"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("ZINTRA_DESKTOP=x11");
    env.push_back("LANG=C");
    std::vector<char*> av, ev;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_t host = -1;
    if (posix_spawn(&host, av[0], &actions, nullptr, av.data(), ev.data()) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FILE* hostOut = fdopen(out[0], "r");
    const auto lineStarting = [&](const std::string& prefix) -> std::string {
        char buf[8192];
        while (fgets(buf, sizeof buf, hostOut)) {
            std::string l(buf);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        }
        return {};
    };
    const auto end = [&](int rc, const char* why = nullptr) {
        if (why) std::fprintf(stderr, "compare_viewer: %s\n", why);
        kill(host, SIGTERM);
        waitpid(host, nullptr, 0);
        return rc;
    };
    // Declared before the viewer, whose reading thread uses them.
    View v;
    v.picture.assign(static_cast<std::size_t>(v.w) * v.h, 0);
    H264View video;
    Totals totals;
    bool drawnSinceEnd = false;
    const std::string link = lineStarting("link ");
    if (lineStarting("code ").empty()) return end(1, "the host bound no room");
    zintra::net::IoThreads io{1};
    auto viewer = zintra::testing::ScriptedViewer::joinByLink(io, ws, link);
    if (link.empty() || !viewer) return end(1, "the viewer did not join");
    auto& vw = **viewer;
    if (stream == 2) {
        // The second stream: the scripted viewer draws every update with the
        // reference decoder; its video ops are decoded here.
        vw.setVideoHook([&video](const zintra::media::ParsedOp& op, zintra::media::UpdateDecoder& d)
                            -> zintra::Result<void> {
            using zintra::media::OpCode;
            if (op.op == OpCode::videoConfig) {
                video.start();
            } else if (op.op == OpCode::videoEnd) {
                video.reset();
            } else if (op.op == OpCode::videoFrame) {
                const auto w = static_cast<int>(d.width());
                auto rgba = d.rgba();
                video.decode(op.data.data(), op.data.size(), w, static_cast<int>(d.height()),
                             [&](int x, int y, std::uint32_t rgb) {
                                 std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                                 p[0] = static_cast<std::uint8_t>(rgb >> 16);
                                 p[1] = static_cast<std::uint8_t>(rgb >> 8);
                                 p[2] = static_cast<std::uint8_t>(rgb);
                             });
            }
            return {};
        });
    }
    // Messages and sealed bytes by type while the scene is active.
    std::map<int, std::pair<std::uint64_t, std::uint64_t>> byType;
    bool active = false;
    // ZINTRA_COMPARE_TRACE=1: every update's ops on stderr.
    const bool trace = std::getenv("ZINTRA_COMPARE_TRACE") != nullptr;
    vw.observe([&](const zintra::testing::Bytes& m, std::size_t sealed) {
        std::uint32_t markerNow = 0;
        bool frameDone = false;
        if (stream == 2 && !m.empty() && m[0] == zintra::media::kUpdateMessageType) {
            vw.withPicture([&](const zintra::media::UpdateDecoder& d) {
                frameDone = d.frameComplete();
                const auto px = d.rgba();
                const std::size_t at = (static_cast<std::size_t>(kMarkerY) * static_cast<std::size_t>(d.width()) + kMarkerX) * 4;
                if (at + 3 < px.size()) markerNow = (px[at] << 16) | (px[at + 1] << 8) | px[at + 2];
            });
        }
        std::lock_guard lock(v.mu);
        totals.bytes += sealed;
        if (m.empty()) return;
        if (active) {
            auto& [count, bytes] = byType[m[0]];
            ++count;
            bytes += sealed;
            if (trace && m[0] == zintra::media::kUpdateMessageType) {
                if (auto u = zintra::media::parseUpdate(m, v.w, v.h)) {
                    std::fprintf(stderr, "%lld update %zu B:", static_cast<long long>(steadyMs()), sealed);
                    for (const auto& op : u->ops)
                        std::fprintf(stderr, " op%d %lldx%lld+%lld+%lld/%zu", static_cast<int>(op.op),
                                     static_cast<long long>(op.rect.w), static_cast<long long>(op.rect.h),
                                     static_cast<long long>(op.rect.x), static_cast<long long>(op.rect.y),
                                     op.data.size());
                    std::fprintf(stderr, "\n");
                }
            }
        }
        if (stream == 2) {
            if (m[0] == zintra::media::kUpdateMessageType && frameDone) {
                ++totals.updates;
                if (markerNow != v.marker) {
                    v.marker = markerNow;
                    v.markerSeen.emplace_back(steadyMs(), markerNow);
                }
            }
            return;
        }
        if (m[0] == 2 && m.size() > 9) {  // tile
            decodeTile(m.data() + 9, m.size() - 9, m[1] | (m[2] << 8), m[3] | (m[4] << 8), v);
            drawnSinceEnd = true;
        } else if (m[0] == 6) {  // video configuration: a new run of frames
            video.start();
        } else if (m[0] == 7 && m.size() > 2) {  // video frame
            if (video.decode(m.data() + 2, m.size() - 2, v)) drawnSinceEnd = true;
        } else if (m[0] == 8) {  // end of video
            video.reset();
        } else if (m[0] == 3) {  // end of frame
            if (drawnSinceEnd) ++totals.updates;
            drawnSinceEnd = false;
            v.noteMarker();
        }
    });
    if (!vw.waitControl("joined")) return end(1, "not joined");
    vw.sendHello("Compare", true, stream == 2 ? 2 : 0);  // decodes H.264, as the page does
    if (lineStarting("consent ").empty()) return end(1, "no consent question");
    (void)!write(in[1], "y\n", 2);
    if (!vw.waitFor(stream == 2 ? zintra::media::kUpdateMessageType : 3, 1, 10s)) return end(1, "no first frame");
    std::this_thread::sleep_for(2s);

    Active a;
    Totals t0;
    {
        std::lock_guard lock(v.mu);
        t0 = totals;
    }
    const double cpu0 = zintra::testing::processCpuSeconds(host);
    const auto start = SteadyClock::now();
    a.from = steadyMs();
    {
        std::lock_guard lock(v.mu);
        active = true;
    }
    double q = -1;
    std::uint64_t videoFrames = 0;
    {
        Scene scene(command, log + ".rest");
        if (!scene.started()) return end(1, "the scene did not start");
        while (!scene.atRest() && SteadyClock::now() - start < kLongestScene) std::this_thread::sleep_for(20ms);
        a.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        a.cpu = zintra::testing::processCpuSeconds(host) - cpu0;
        a.to = steadyMs();
        {
            std::lock_guard lock(v.mu);
            a.totals = {totals.bytes - t0.bytes, totals.updates - t0.updates};
            videoFrames = video.frames;
            active = false;
        }
        std::this_thread::sleep_for(kSettle);
        std::vector<std::uint32_t> picture;
        if (stream == 2) {
            vw.withPicture([&](const zintra::media::UpdateDecoder& d) {
                const auto px = d.rgba();
                picture.resize(px.size() / 4);
                for (std::size_t i = 0; i < picture.size(); ++i)
                    picture[i] = (px[i * 4] << 16) | (px[i * 4 + 1] << 8) | px[i * 4 + 2];
            });
            if (vw.decodeFault()) std::fprintf(stderr, "compare_viewer: the second stream did not decode\n");
        } else {
            std::lock_guard lock(v.mu);
            picture = v.picture;
        }
        q = psnr(picture, v.w, v.h);
        scene.measured();
    }
    vw.observe(nullptr);
    std::fprintf(stderr, "compare_viewer: %llu H.264 frames decoded; by type (count, sealed bytes):",
                 static_cast<unsigned long long>(videoFrames));
    for (const auto& [type, cb] : byType)
        std::fprintf(stderr, " %d:%llu,%llu", type, static_cast<unsigned long long>(cb.first),
                     static_cast<unsigned long long>(cb.second));
    std::fprintf(stderr, "\n");
    report(a, q, v, log);
    return end(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 7 && std::string(argv[1]) == "rfb") return runRfb(argv);
    if (argc == 5 && std::string(argv[1]) == "zintra") return runZintra(argv, 2);
    if (argc == 5 && std::string(argv[1]) == "zintra-s1") return runZintra(argv, 1);
    std::fprintf(stderr,
                 "usage: compare_viewer rfb PORT tight|zrle SERVER_PID MARKER_LOG SCENE\n"
                 "       compare_viewer zintra|zintra-s1 ZINTRA_EXE MARKER_LOG SCENE\n");
    return 2;
}
