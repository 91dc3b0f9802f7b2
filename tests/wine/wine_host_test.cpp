// Zintra.exe under Wine on Xvfb against our relay, driven by the scripted
// viewer: pairing by link and by code, consent answered in the message box
// with xdotool, the picture, the pointer, clicks on the window's own buttons,
// the clipboard both ways, the French interface, the window's size and place,
// a help channel taken from the program's name, keys typed into a Wine
// notepad, the session in the window's title, the usage in a message box,
// and the program downloaded from the relay reaching it without any flag.
//
// Run by tests/wine/run.sh, which provides Xvfb, the Wine prefix and:
//   ZINTRA_WINE_EXE   build-windows/Zintra.exe
//   ZINTRA_RELAY_BIN  build/zintra-relay
//   ZINTRA_ARTIFACTS  where screenshots go
// Without them every test is skipped.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "media/cursor_shape.hpp"
#include "media/update_ops.hpp"
#include "free_port.hpp"
#include "net/connection.hpp"
#include "net/io_threads.hpp"
#include "proto/channel.hpp"
#include "scripted_viewer.hpp"
#include "util/base64url.hpp"

namespace zintra::wine_test {
namespace {

using testing::ChildProcess;
using testing::runCommand;

using namespace std::chrono_literals;
using testing::ScriptedViewer;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kHello = 1, kTile = 2, kFrameEnd = 3, kCursor = 4, kState = 5, kMouse = 11, kKey = 12,
                       kClipboard = 16;
constexpr int kScreenW = 1920, kScreenH = 1080;
// Where the client area starts inside the window as Wine draws it without a
// window manager (frame, then caption).
constexpr int kClientLeft = 3, kClientTop = 22;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

bool canConnect(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Polls `probe` every 100 ms until it holds or `timeout` passes.
template <typename F>
bool eventually(F probe, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (probe()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

Geometry windowGeometry(const std::string& id) {
    Geometry g;
    const auto out = runCommand("xdotool getwindowgeometry --shell " + id);
    if (!out) return g;
    std::smatch m;
    auto field = [&](const char* name) {
        const std::regex re(std::string(name) + "=(-?[0-9]+)");
        return std::regex_search(*out, m, re) ? std::stoi(m[1]) : -1;
    };
    g.x = field("X");
    g.y = field("Y");
    g.w = field("WIDTH");
    g.h = field("HEIGHT");
    return g;
}

// The first visible window whose name matches (an extended regular expression).
// Reads the first binary message a helper page's connection gets and opens
// it with the channel's keys; `opened` stays unset when it does not open.
std::jthread readHelpRequest(net::Connection& helper, const proto::ChannelKeyPair& keys,
                             std::promise<nlohmann::json>& opened) {
    return std::jthread([&helper, &keys, &opened] {
        while (true) {
            auto m = helper.read();
            if (!m) return;
            if (m->kind != net::MessageKind::binary) continue;
            const Bytes sealed(m->data.begin(), m->data.end());
            auto plain = proto::OpenFromChannel(keys, sealed);
            if (plain) opened.set_value(nlohmann::json::parse(std::string(plain->begin(), plain->end())));
            return;
        }
    });
}

std::string findWindow(const std::string& nameRegex, std::chrono::milliseconds timeout) {
    std::string id;
    eventually(
        [&] {
            const auto out = runCommand("xdotool search --onlyvisible --name " + quote(nameRegex) + " 2>/dev/null");
            if (!out || trim(*out).empty()) return false;
            id = trim(out->substr(0, out->find('\n')));
            return true;
        },
        timeout);
    return id;
}

// Answers the consent box with its accelerator key (y/n, o/n in French).
// Without the key-up the key would stay down in the X server and answer the
// next box by itself.
bool answerConsent(char key) {
    const std::string k(1, key);
    return eventually(
        [&] {
            const std::string box = findWindow("^Zintra$", 2s);
            return !box.empty() &&
                   runCommand("xdotool key --window " + box + " " + k + " 2>/dev/null && xdotool keyup " + k).has_value();
        },
        20s);
}

std::pair<int, int> pointerLocation() {
    const auto out = runCommand("xdotool getmouselocation --shell");
    if (!out) return {-1, -1};
    std::smatch m;
    int x = -1, y = -1;
    if (std::regex_search(*out, m, std::regex("X=([0-9]+)"))) x = std::stoi(m[1]);
    if (std::regex_search(*out, m, std::regex("Y=([0-9]+)"))) y = std::stoi(m[1]);
    return {x, y};
}

std::optional<std::string> xClipboard() { return runCommand("xclip -o -selection clipboard 2>/dev/null"); }

// The whole X screen as RGB bytes.
std::vector<std::uint8_t> xScreenshot() {
    const auto out = runCommand("import -silent -window root -depth 8 rgb:-");
    if (!out) return {};
    return std::vector<std::uint8_t>(out->begin(), out->end());
}

struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
};

Picture decodeJpeg(std::span<const std::uint8_t> data) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    Picture p{static_cast<int>(d.output_width), static_cast<int>(d.output_height), {}};
    p.rgb.resize(static_cast<std::size_t>(p.w) * p.h * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = p.rgb.data() + static_cast<std::size_t>(d.output_scanline) * p.w * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return p;
}

std::uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

std::string textOf(const Bytes& message) { return std::string(message.begin() + 1, message.end()); }

Bytes mouseMessage(std::uint8_t action, int x, int y) {
    return {action, static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(x >> 8),
            static_cast<std::uint8_t>(y & 0xFF), static_cast<std::uint8_t>(y >> 8), 0, 0};
}

// A relay for the whole suite: build/zintra-relay on a free loopback port.
class Relay {
public:
    Relay(const std::string& binary, const std::string& program) : port_(testing::freeLoopbackPort()) {
        process_ = ChildProcess({binary, "--listen", "127.0.0.1:" + std::to_string(port_), "--connections-per-minute",
                                 "0", "--code-lookups-per-minute", "0", "--download-exe", program});
        eventually([&] { return canConnect(port_); }, 10s);
    }
    std::string ws() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/zintra/ws"; }
    std::string site() const { return "http://127.0.0.1:" + std::to_string(port_) + "/zintra/"; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::uint16_t port_;
    ChildProcess process_;
};

// One Zintra.exe with a known identity.
struct Identity {
    std::string room;  // 12 characters
    std::string shortCode;
    std::string key = "zintraWineTestKey0000A";
    std::string secret = "24680";
};

class WineHost : public ::testing::Test {
protected:
    static inline std::unique_ptr<Relay> relay;
    static inline std::string exe, artifacts;
    net::IoThreads io{1};
    ChildProcess zintra;

    static void SetUpTestSuite() {
        exe = env("ZINTRA_WINE_EXE");
        artifacts = env("ZINTRA_ARTIFACTS");
        if (exe.empty() || env("ZINTRA_RELAY_BIN").empty()) return;
        relay = std::make_unique<Relay>(env("ZINTRA_RELAY_BIN"), exe);
        // A picture on the X root window, so that the screen is not one colour.
        const std::string root = (std::filesystem::temp_directory_path() /
                                  ("zintra-wine-root-" + std::to_string(getpid()) + ".png")).string();
        runCommand("convert -size 1920x1080 gradient:'#203080'-'#e0a040' -fill white -draw 'circle 400,300 400,450' "
                   "-fill '#30c060' -draw 'rectangle 100,600 700,900' -fill '#c03030' -draw 'rectangle 900,100 1300,400' "
                   + quote(root) + " && display -window root " + quote(root));
        std::filesystem::remove(root);
    }
    static void TearDownTestSuite() { relay.reset(); }

    void SetUp() override {
        if (!relay) GTEST_SKIP() << "run by tests/wine/run.sh (needs ZINTRA_WINE_EXE and ZINTRA_RELAY_BIN)";
    }

    std::string link(const Identity& id) const { return relay->site() + "#" + id.room + "." + id.key; }

    // Starts the program and returns its main window's id.
    std::string start(const Identity& id, const std::map<std::string, std::string>& extraEnv = {},
                      const std::string& program = {}) {
        std::map<std::string, std::string> e = {{"WINEDEBUG", "-all"}};
        for (const auto& [k, v] : extraEnv) e[k] = v;
        zintra = ChildProcess({"wine", program.empty() ? exe : program, "-relay", relay->ws(), "-site", relay->site(),
                               "-resume", id.room + "." + id.key, "-secret", id.secret, "-short", id.shortCode},
                              {.env = e, .logPath = artifacts.empty() ? std::string() : artifacts + "/wine.log"});
        return findWindow("^Zintra 1\\.2\\.1", 60s);
    }

    void saveWindow(const std::string& window, const std::string& name) {
        if (artifacts.empty()) return;
        runCommand("import -silent -window " + window + " " + quote(artifacts + "/" + name));
    }
};

// Joins by link and introduces itself; returns once the consent box is on
// screen. A viewer that came before the host is told when the host arrives;
// one that came after is not told anything, so the box is the sign.
std::unique_ptr<ScriptedViewer> joinByLinkAndAsk(net::IoThreads& io, const std::string& ws, const std::string& link,
                                                 const std::string& name, int stream = 0) {
    std::unique_ptr<ScriptedViewer> viewer;
    eventually(
        [&] {
            auto v = ScriptedViewer::joinByLink(io, ws, link);
            if (!v || !(*v)->waitControl("joined", 5s)) return false;
            (*v)->waitControl("host", 2s);
            (*v)->sendHello(name, false, stream);
            if (findWindow("^Zintra$", 5s).empty()) return false;
            viewer = std::move(*v);
            return true;
        },
        40s);
    return viewer;
}

TEST_F(WineHost, LinkSessionStreamsTheScreenAndTakesPointerClicksAndClipboard) {
    const Identity id{"wineLinkRoom", "WNLK"};
    const std::string window = start(id);
    ASSERT_FALSE(window.empty()) << "no Zintra window";
    EXPECT_EQ(trim(runCommand("xdotool getwindowname " + window).value_or("")), "Zintra 1.2.1 (administrator)");
    const Geometry g = windowGeometry(window);
    EXPECT_EQ(g.w, 476);
    EXPECT_EQ(g.h, 440);
    EXPECT_EQ(g.x, 1420);
    EXPECT_EQ(g.y, 600);

    auto viewer = joinByLinkAndAsk(io, relay->ws(), link(id), "Wine helper");
    ASSERT_TRUE(viewer) << "the viewer never met the host";
    ASSERT_TRUE(answerConsent('y'));
    ASSERT_TRUE(viewer->waitFor(kState, 1, 15s));
    EXPECT_EQ(textOf(viewer->received(kState)[0]), R"({"state":"accepted"})");
    ASSERT_TRUE(viewer->waitFor(kFrameEnd, 1, 20s))
        << "hello " << viewer->count(kHello) << ", tiles " << viewer->count(kTile) << ", cursor " << viewer->count(kCursor);

    // hello: the one X screen as the only monitor.
    const std::string helloText = textOf(viewer->received(kHello).at(0));
    EXPECT_NE(helloText.find(R"("monitors":[{"X":0,"Y":0,"W":1920,"H":1080,"Primary":true}])"), std::string::npos)
        << helloText;
    const auto hello = nlohmann::json::parse(helloText);
    EXPECT_EQ(hello["os"], "windows");
    EXPECT_EQ(hello["admin"], true);  // Wine's IsUserAnAdmin says yes
    EXPECT_EQ(hello["w"], kScreenW);
    EXPECT_EQ(hello["h"], kScreenH);

    {  // The first frame's tiles show what X shows (away from our own window,
       // whose status line changes while the session starts).
        const auto screen = xScreenshot();
        ASSERT_EQ(screen.size(), static_cast<std::size_t>(kScreenW) * kScreenH * 3);
        const auto tiles = viewer->received(kTile);
        ASSERT_FALSE(tiles.empty());
        std::size_t compared = 0;
        for (const auto& t : tiles) {
            const int x = u16(t, 1), y = u16(t, 3), w = u16(t, 5), h = u16(t, 7);
            if (x + w > g.x - 64 && y + h > g.y - 64) continue;
            const Picture p = decodeJpeg(std::span<const std::uint8_t>(t).subspan(9));
            ASSERT_EQ(p.w, w);
            ASSERT_EQ(p.h, h);
            double diff = 0;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w * 3; ++c)
                    diff += std::abs(int(p.rgb[(r * w) * 3 + c]) - int(screen[((y + r) * kScreenW + x) * 3 + c]));
            EXPECT_LT(diff / (w * h * 3), 6.0) << "tile " << x << "," << y << " " << w << "x" << h;
            compared += static_cast<std::size_t>(w) * h;
        }
        EXPECT_GT(compared, static_cast<std::size_t>(kScreenW) * kScreenH / 3);
    }

    // The pointer: the X pointer lands on the spot and cursor messages report it.
    viewer->send(kMouse, mouseMessage(0, 300, 200));
    EXPECT_TRUE(eventually([] { return pointerLocation() == std::pair{300, 200}; }, 5s));
    EXPECT_TRUE(eventually(
        [&] {
            const auto c = viewer->received(kCursor);
            return !c.empty() && u16(c.back(), 1) == 300 && u16(c.back(), 3) == 200;
        },
        5s));

    // A click on "Copy link": the link lands on the clipboard, which the host
    // then sends to the viewer (and Wine hands to X).
    const int copyX = g.x + kClientLeft + 122, copyY = g.y + kClientTop + 225;
    viewer->send(kMouse, mouseMessage(0, copyX, copyY));
    viewer->send(kMouse, mouseMessage(1, copyX, copyY));
    viewer->send(kMouse, mouseMessage(2, copyX, copyY));
    ASSERT_TRUE(viewer->waitFor(kClipboard, 1, 10s));
    EXPECT_EQ(textOf(viewer->received(kClipboard)[0]), link(id));
    EXPECT_TRUE(eventually([&] { return xClipboard() == link(id); }, 5s));

    // The helper's clipboard reaches X (Wine writes Windows line ends as X's
    // LF), and is not sent back.
    const std::string helperText = "Grüße vom Helfer\r\nline two";
    viewer->send(kClipboard, Bytes(helperText.begin(), helperText.end()));
    EXPECT_TRUE(eventually([&] { return xClipboard() == "Grüße vom Helfer\nline two"; }, 5s));

    // A copy on the X side reaches the viewer.
    const std::string xText = "copied on X ✓";
    const auto xFile = std::filesystem::temp_directory_path() / ("zintra-wine-clip-" + std::to_string(getpid()));
    std::ofstream(xFile) << xText;
    // xclip serves the selection until it is ended (by its id).
    ChildProcess xclip({"xclip", "-quiet", "-selection", "clipboard", "-i", xFile.string()},
                       {.logPath = artifacts.empty() ? "/dev/null" : artifacts + "/xclip.log"});
    EXPECT_TRUE(eventually(
        [&] {
            const auto c = viewer->received(kClipboard);
            return !c.empty() && textOf(c.back()) == xText;
        },
        10s));
    for (const auto& c : viewer->received(kClipboard)) EXPECT_NE(textOf(c), helperText) << "echoed back";
    xclip.stop();
    std::filesystem::remove(xFile);

    saveWindow(window, "window.png");
}

// Writes an RGBA picture as a PNG (through ImageMagick's convert).
void savePng(const std::vector<std::uint8_t>& rgba, int w, int h, const std::string& path) {
    const std::string raw = path + ".rgba";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()),
                                                static_cast<std::streamsize>(rgba.size()));
    runCommand("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 rgba:" + quote(raw) + " " +
               quote(path));
    std::filesystem::remove(raw);
}

TEST_F(WineHost, SecondStreamShowsTheScreenExactlyAtRestAndThePointersShape) {
    const Identity id{"wineStream02", "WNS2"};
    const std::string window = start(id);
    ASSERT_FALSE(window.empty()) << "no Zintra window";
    const Geometry g = windowGeometry(window);
    auto viewer = joinByLinkAndAsk(io, relay->ws(), link(id), "Wine helper", 2);
    ASSERT_TRUE(viewer) << "the viewer never met the host";
    ASSERT_TRUE(answerConsent('y'));
    ASSERT_TRUE(viewer->waitFor(media::kUpdateMessageType, 1, 20s));
    EXPECT_NE(textOf(viewer->received(kHello).at(0)).find(R"("stream":2)"), std::string::npos);
    EXPECT_TRUE(viewer->received(kTile).empty());
    EXPECT_TRUE(viewer->received(kFrameEnd).empty());

    // Once at rest, the picture equals what X shows, pixel for pixel, away
    // from our own window (its status line changes while the session starts).
    std::size_t differing = 0;
    const bool exact = eventually(
        [&] {
            const auto screen = xScreenshot();
            const auto picture = viewer->picture();
            if (screen.size() != static_cast<std::size_t>(kScreenW) * kScreenH * 3 ||
                picture.size() != static_cast<std::size_t>(kScreenW) * kScreenH * 4) {
                return false;
            }
            differing = 0;
            for (int y = 0; y < kScreenH; ++y) {
                for (int x = 0; x < kScreenW; ++x) {
                    if (x >= g.x - 8 && y >= g.y - 8) continue;
                    const std::size_t s = (static_cast<std::size_t>(y) * kScreenW + x) * 3;
                    const std::size_t p = (static_cast<std::size_t>(y) * kScreenW + x) * 4;
                    if (screen[s] != picture[p] || screen[s + 1] != picture[p + 1] || screen[s + 2] != picture[p + 2])
                        ++differing;
                }
            }
            return differing == 0;
        },
        15s);
    EXPECT_TRUE(exact) << differing << " pixels differ";
    EXPECT_FALSE(viewer->decodeFault());

    // The pointer's look: Wine's arrow, some of it opaque.
    ASSERT_TRUE(viewer->waitFor(media::kCursorShapeMessageType, 1, 10s));
    const auto shape = media::decodeCursorShape(viewer->received(media::kCursorShapeMessageType).back());
    ASSERT_TRUE(shape);
    EXPECT_GT(shape->w, 0);
    EXPECT_GT(shape->h, 0);
    bool opaque = false;
    for (std::size_t i = 3; i < shape->rgba.size(); i += 4) opaque = opaque || shape->rgba[i] == 255;
    EXPECT_TRUE(opaque);

    if (!artifacts.empty()) savePng(viewer->picture(), kScreenW, kScreenH, artifacts + "/stream2-viewer.png");
}

TEST_F(WineHost, CodeSessionRefusedInTheMessageBox) {
    const Identity id{"wineCodeRoom", "WNCD"};
    ASSERT_FALSE(start(id).empty());
    std::unique_ptr<ScriptedViewer> viewer;
    ASSERT_TRUE(eventually(
        [&] {
            auto v = ScriptedViewer::joinByCode(io, relay->ws(), id.shortCode + id.secret);
            if (!v || !(*v)->waitKeyed(5s)) return false;
            viewer = std::move(*v);
            return true;
        },
        30s));
    viewer->sendHello("Code helper", true);
    ASSERT_TRUE(answerConsent('n'));
    ASSERT_TRUE(viewer->waitFor(kState, 1, 15s));
    EXPECT_EQ(textOf(viewer->received(kState)[0]), R"({"retry":10,"state":"denied"})");
    EXPECT_EQ(viewer->count(kHello), 0u);
}

TEST_F(WineHost, FrenchInterface) {
    const Identity id{"wineFrRoom00", "WNFR"};
    const std::string window = start(id, {{"LC_ALL", "fr_FR.UTF-8"}});
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(trim(runCommand("xdotool getwindowname " + window).value_or("")), "Zintra 1.2.1 (administrateur)");
    auto viewer = joinByLinkAndAsk(io, relay->ws(), link(id), "Aide");
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(answerConsent('o'));  // &Oui
    ASSERT_TRUE(viewer->waitFor(kState, 1, 15s));
    EXPECT_EQ(textOf(viewer->received(kState)[0]), R"({"state":"accepted"})");
    saveWindow(window, "window-fr.png");
}

TEST_F(WineHost, HelpChannelFromTheProgramNameShowsTheRequestButtonThatReachesTheHelper) {
    const auto keys = proto::GenerateChannelKeyPair();
    const std::string channelId = "wineHelpChan";
    const std::string channel = channelId + "." + util::base64UrlEncode(keys.publicKey.bytes);
    const auto dir = std::filesystem::temp_directory_path() / ("zintra-wine-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto program = dir / ("Zintra_" + channel + ".exe");
    std::filesystem::copy_file(exe, program, std::filesystem::copy_options::overwrite_existing);

    // The helper's page, listening on the channel.
    auto helper = net::Connection::dial(io, relay->ws() + "?role=helper&ch=" + channelId);
    ASSERT_TRUE(helper) << helper.message();

    const Identity id{"wineHelpRoom", "WNHP"};
    const std::string window = start(id, {}, program.string());
    ASSERT_FALSE(window.empty());
    const Geometry g = windowGeometry(window);
    EXPECT_EQ(g.w, 476);
    EXPECT_EQ(g.h, 494);
    EXPECT_EQ(g.x, 1420);
    EXPECT_EQ(g.y, 546);
    saveWindow(window, "window-channel.png");

    // The Request button: the host must be on the relay first (the request
    // carries the code), then a click.
    auto viewer = joinByLinkAndAsk(io, relay->ws(), link(id), "Helper");
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(answerConsent('n'));
    const int requestX = g.x + kClientLeft + 230, requestY = g.y + kClientTop + 276;
    runCommand("xdotool mousemove " + std::to_string(requestX) + " " + std::to_string(requestY) + " click 1");
    std::promise<nlohmann::json> opened;
    auto request = opened.get_future();
    std::jthread reader = readHelpRequest(**helper, keys, opened);
    const bool arrived = request.wait_for(15s) == std::future_status::ready;
    (*helper)->closeNow();
    reader.join();
    ASSERT_TRUE(arrived) << "no help request reached the helper";
    const auto record = request.get();
    EXPECT_EQ(record["link"], link(id));
    EXPECT_FALSE(record["pc"].get<std::string>().empty());
    EXPECT_FALSE(record["user"].get<std::string>().empty());
    zintra.stop();
    std::filesystem::remove_all(dir);
}


// Keys as the viewer's canvas sends them: set-1 scan codes, extended flag apart.
struct Key {
    std::uint16_t scan;
    bool extended = false;
};
constexpr Key kShift{0x2A}, kCtrl{0x1D}, kEnter{0x1C}, kBackspace{0x0E}, kLeft{0x4B, true}, kEnd{0x4F, true},
    kKeyA{0x1E}, kKeyC{0x2E}, kKeyV{0x2F};

void sendKey(ScriptedViewer& viewer, Key key, bool down) {
    viewer.send(kKey, {static_cast<std::uint8_t>(down ? 1 : 0), static_cast<std::uint8_t>(key.scan & 0xFF),
                       static_cast<std::uint8_t>(key.scan >> 8), static_cast<std::uint8_t>(key.extended ? 1 : 0)});
}

// Presses the keys in order and lets them go in reverse (a chord: Ctrl+A).
void press(ScriptedViewer& viewer, std::initializer_list<Key> keys) {
    for (const Key k : keys) sendKey(viewer, k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) sendKey(viewer, *it, false);
    std::this_thread::sleep_for(50ms);  // lets Wine's queue take them in order with the next message
}

// Types lower-case letters, digits and spaces on a US layout.
void typeText(ScriptedViewer& viewer, std::string_view text) {
    static const std::map<char, std::uint16_t> scans = {
        {'a', 0x1E}, {'b', 0x30}, {'c', 0x2E}, {'d', 0x20}, {'e', 0x12}, {'h', 0x23}, {'i', 0x17}, {'l', 0x26},
        {'o', 0x18}, {'w', 0x11}, {'z', 0x2C}, {' ', 0x39}, {'1', 0x02}, {'2', 0x03}, {'4', 0x05}, {'9', 0x0A}};
    for (char c : text) press(viewer, {Key{scans.at(c)}});
}

std::string lastClipboard(const ScriptedViewer& viewer) {
    const auto c = viewer.received(kClipboard);
    return c.empty() ? std::string() : textOf(c.back());
}

std::string windowName(const std::string& window) {
    return trim(runCommand("xdotool getwindowname " + window + " 2>/dev/null").value_or(""));
}

TEST_F(WineHost, KeysTypedInThePictureReachNotepadAndTheTitleShowsTheSession) {
    const Identity id{"wineKeysRoom", "WNKY"};
    const std::string window = start(id);
    ASSERT_FALSE(window.empty());
    const std::string idleTitle = windowName(window);
    EXPECT_EQ(idleTitle, "Zintra 1.2.1 (administrator)");

    ChildProcess notepad({"wine", "notepad"}, {.env = {{"WINEDEBUG", "-all"}},
                                               .logPath = artifacts.empty() ? "/dev/null" : artifacts + "/notepad.log"});
    const std::string pad = findWindow("Notepad", 60s);
    ASSERT_FALSE(pad.empty()) << "no notepad window";

    auto viewer = joinByLinkAndAsk(io, relay->ws(), link(id), "Key helper");
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(answerConsent('y'));
    ASSERT_TRUE(viewer->waitFor(kState, 1, 15s));
    ASSERT_EQ(textOf(viewer->received(kState)[0]), R"({"state":"accepted"})");
    EXPECT_TRUE(eventually([&] { return windowName(window) == "● Zintra — SESSION ACTIVE"; }, 10s))
        << "title: " << windowName(window);

    // A click into notepad's text (through the session, as the helper would) gives it the keys.
    const Geometry p = windowGeometry(pad);
    const int clickX = p.x + p.w / 2, clickY = p.y + p.h / 2;
    viewer->send(kMouse, mouseMessage(0, clickX, clickY));
    viewer->send(kMouse, mouseMessage(1, clickX, clickY));
    viewer->send(kMouse, mouseMessage(2, clickX, clickY));
    std::this_thread::sleep_for(300ms);

    // "Hi 42", Enter, then "acd" + Left Left + "b" + End + "z" + Backspace: "abcd".
    press(*viewer, {kShift, Key{0x23}});
    typeText(*viewer, "i 42");
    press(*viewer, {kEnter});
    typeText(*viewer, "acd");
    press(*viewer, {kLeft});
    press(*viewer, {kLeft});
    typeText(*viewer, "b");
    press(*viewer, {kEnd});
    typeText(*viewer, "z");
    press(*viewer, {kBackspace});
    saveWindow(pad, "notepad-typed.png");

    // Ctrl+A, Ctrl+C: the host sees the copy and sends it to the helper.
    const std::string typed = "Hi 42\r\nabcd";
    press(*viewer, {kCtrl, kKeyA});
    press(*viewer, {kCtrl, kKeyC});
    EXPECT_TRUE(eventually([&] { return lastClipboard(*viewer) == typed; }, 10s))
        << "clipboard: " << lastClipboard(*viewer) << " / X: " << xClipboard().value_or("?");

    // Ctrl+End, Enter, Ctrl+V, and the whole again: the text twice.
    press(*viewer, {kCtrl, kEnd});
    press(*viewer, {kEnter});
    press(*viewer, {kCtrl, kKeyV});
    press(*viewer, {kCtrl, kKeyA});
    press(*viewer, {kCtrl, kKeyC});
    EXPECT_TRUE(eventually([&] { return lastClipboard(*viewer) == typed + "\r\n" + typed; }, 10s))
        << "clipboard: " << lastClipboard(*viewer);
    saveWindow(pad, "notepad-pasted.png");

    // The helper leaves: the session ends and the title is the window's own again.
    viewer->close();
    EXPECT_TRUE(eventually([&] { return windowName(window) == idleTitle; }, 15s)) << "title: " << windowName(window);
    notepad.stop();
}

TEST_F(WineHost, UsageIsShownInAMessageBox) {
    ChildProcess help({"wine", exe, "-h"}, {.env = {{"WINEDEBUG", "-all"}},
                                            .logPath = artifacts.empty() ? "/dev/null" : artifacts + "/help.log"});
    const std::string box = findWindow("^Zintra$", 60s);
    ASSERT_FALSE(box.empty()) << "no message box";
    saveWindow(box, "usage-box.png");
    // Answered with Return. Wine may still be drawing the box anew under
    // another window id, so it is looked up again on each try.
    auto status = help.waitExit(0s);
    for (int attempt = 0; attempt < 20 && !status.has_value(); ++attempt) {
        const std::string current = findWindow("^Zintra$", 2s);
        if (!current.empty()) (void)runCommand("xdotool key --window " + current + " Return 2>/dev/null; xdotool keyup Return 2>/dev/null");
        status = help.waitExit(1s);
    }
    ASSERT_TRUE(status.has_value()) << "still running after the box was answered";
    EXPECT_EQ(*status, 0);
}

TEST_F(WineHost, ProgramDownloadedFromTheRelayReachesItWithoutFlags) {
    const auto keys = proto::GenerateChannelKeyPair();
    const std::string channelId = "wineDownChan";
    const std::string channel = channelId + "." + util::base64UrlEncode(keys.publicKey.bytes);
    const auto dir = std::filesystem::temp_directory_path() / ("zintra-wine-dl-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto program = dir / "Zintra.exe";  // renamed on the way: the stamp, not the name, carries the channel
    const std::string url = relay->origin() + "/zintra/download/Zintra_" + channel + ".exe?helper=Ana%20Lima";
    ASSERT_TRUE(runCommand("curl -sSf -o " + quote(program.string()) + " " + quote(url)).has_value());
    ASSERT_EQ(std::filesystem::file_size(program), std::filesystem::file_size(exe));

    auto helper = net::Connection::dial(io, relay->ws() + "?role=helper&ch=" + channelId);
    ASSERT_TRUE(helper) << helper.message();

    zintra = ChildProcess({"wine", program.string()},
                          {.env = {{"WINEDEBUG", "-all"}},
                           .logPath = artifacts.empty() ? std::string() : artifacts + "/wine-download.log"});
    const std::string window = findWindow("^Zintra 1\\.2\\.1", 60s);
    ASSERT_FALSE(window.empty());
    const Geometry g = windowGeometry(window);
    EXPECT_EQ(g.h, 494) << "the Request button's row is there";

    // The Request button: once the host is on the relay the request carries its link.
    std::promise<nlohmann::json> opened;
    auto request = opened.get_future();
    std::jthread reader = readHelpRequest(**helper, keys, opened);
    const int requestX = g.x + kClientLeft + 230, requestY = g.y + kClientTop + 276;
    bool arrived = false;
    for (int attempt = 0; attempt < 10 && !arrived; ++attempt) {  // until the host has its code from the relay
        std::this_thread::sleep_for(1s);
        runCommand("xdotool mousemove " + std::to_string(requestX) + " " + std::to_string(requestY) + " click 1");
        arrived = request.wait_for(3s) == std::future_status::ready;
    }
    saveWindow(window, "window-downloaded.png");
    (*helper)->closeNow();
    reader.join();
    ASSERT_TRUE(arrived) << "no help request reached the helper";
    const auto record = request.get();
    EXPECT_TRUE(record["link"].get<std::string>().starts_with(relay->site() + "#")) << record.dump();
    zintra.stop();
    std::filesystem::remove_all(dir);
}

#ifdef ZINTRA_PLANTED_DLL
// DLLs outside Windows' KnownDLLs that Zintra.exe loads, or that Windows
// loads on its behalf: once imported statically (crypt32, mswsock), loaded by
// our code (mfplat), or by the system at run time (bcrypt for the random
// generator, uxtheme for the window's look, and what Media Foundation, the
// certificate store and the network may want). Not version.dll: Wine's own
// user32 imports it before the program runs, from where the program lies;
// Windows' user32 is a KnownDLL, whose imports are KnownDLLs too.
constexpr const char* kPlantedNames[] = {"crypt32", "mswsock", "mfplat",  "mf",       "mfreadwrite", "bcrypt",
                                         "ncrypt",  "msasn1",  "wintrust", "cryptbase", "secur32",    "iphlpapi",
                                         "dnsapi",  "userenv", "dwmapi",  "uxtheme",  "comctl32",    "winmm",
                                         "dbghelp"};

std::vector<std::string> markersIn(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".loaded") found.push_back(entry.path().stem().string());
    }
    return found;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
#endif

// A downloaded program sits in the Downloads folder, where a web page can
// save a DLL under any name. Zintra.exe is copied into a folder full of them
// and taken through a session and a wss:// dial (the certificate store): no
// planted DLL may be loaded.
TEST_F(WineHost, NoDllIsLoadedFromTheProgramsFolder) {
#ifndef ZINTRA_PLANTED_DLL
    GTEST_SKIP() << "built without MinGW-w64: no DLL to plant";
#else
    const auto dir = std::filesystem::temp_directory_path() / ("zintra-wine-plant-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto program = dir / "Zintra.exe";
    std::filesystem::copy_file(exe, program);
    std::string names;
    for (const char* name : kPlantedNames) {
        std::filesystem::copy_file(ZINTRA_PLANTED_DLL, dir / (std::string(name) + ".dll"));
        names += (names.empty() ? "" : ",") + std::string(name);
    }
    // Wine takes its own builtin DLL over one found in the program's folder;
    // Windows takes the one it finds first. Native first makes Wine do the same.
    std::string overrides = env("WINEDLLOVERRIDES");
    overrides += (overrides.empty() ? "" : ";") + names + "=n,b";

    {  // A session: the relay, the consent, the picture.
        const Identity id{"winePlantRm0", "WNPL"};
        ASSERT_FALSE(start(id, {{"WINEDLLOVERRIDES", overrides}}, program.string()).empty())
            << "no Zintra window; planted DLLs loaded: " << ::testing::PrintToString(markersIn(dir));
        auto viewer = joinByLinkAndAsk(io, relay->ws(), link(id), "Planting helper");
        ASSERT_TRUE(viewer) << "the viewer never met the host; planted DLLs loaded: "
                            << ::testing::PrintToString(markersIn(dir));
        ASSERT_TRUE(answerConsent('y'));
        EXPECT_TRUE(viewer->waitFor(kFrameEnd, 1, 20s)) << "no picture";
        zintra.stop();
    }
    {  // A wss:// relay: the Windows certificate store is read before the
       // handshake (which fails: the relay speaks plain ws).
        const std::string log = (dir / "loaddll.log").string();
        const std::string wss = "wss" + relay->ws().substr(2);
        ChildProcess tls({"wine", program.string(), "-relay", wss, "-site", relay->site()},
                         {.env = {{"WINEDLLOVERRIDES", overrides}, {"WINEDEBUG", "-all,+loaddll"}}, .logPath = log});
        const bool storeRead = eventually(
            [&] {
                std::string text = fileText(log);
                for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return text.find(R"(system32\\crypt32.dll)") != std::string::npos;  // as Wine's trace quotes it
            },
            60s);
        tls.stop();
        EXPECT_TRUE(storeRead || !markersIn(dir).empty()) << "crypt32.dll was never loaded:\n" << fileText(log);
    }
    EXPECT_EQ(markersIn(dir), std::vector<std::string>{}) << "planted DLLs loaded by Zintra.exe";
    std::filesystem::remove_all(dir);
#endif
}

}  // namespace
}  // namespace zintra::wine_test
