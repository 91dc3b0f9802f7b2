// The CLIPBOARD selection both ways against xclip on Xvfb.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/x11/x11_clipboard.hpp"
#include "x11_fixture.hpp"

namespace zintra::platform::x11 {
namespace {

using x11test::sharedDisplay;
using zintra::testing::ChildProcess;

// Opens the clipboard on the shared display. On failure it records a non-fatal failure and returns
// nullptr.
std::unique_ptr<X11Clipboard> openClipboard() {
    auto c = X11Clipboard::open(sharedDisplay().c_str());
    EXPECT_TRUE(c.ok()) << c.message();
    return c ? std::move(*c) : nullptr;
}

// Builds text until it reaches 1 MiB (1,048,576 bytes) and cuts it to exactly that. It then drops
// trailing bytes that start or continue a multi-byte character. The cut can fall inside one, and
// this keeps the string valid UTF-8, ending on an ASCII byte.
std::string largeText() {
    std::string s;
    for (int i = 0; s.size() < (1u << 20); ++i) s += "line " + std::to_string(i) + " ключ 鍵 🔑\n";
    s.resize(1u << 20);
    // A byte of the form 10xxxxxx continues a character and one of 11xxxxxx starts one. Popping
    // both stops only at an ASCII byte, such as the newline that ends each line.
    while ((static_cast<unsigned char>(s.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(s.back()) >= 0xC0)
        s.pop_back();  // whole characters only
    return s;
}

struct Text {
    const char* name;
    std::string value;
};

std::vector<Text> texts() {
    // Contains both LF and CRLF line endings, which must come back byte for byte.
    return {{"multi-line", "first line\nsecond line\r\nthird\n"},
            {"non-Latin", "Привет, 世界! ¿Qué tal? 😀"},
            {"1 MiB (INCR)", largeText()}};
}

// Polls about every 10 ms, 300 times, until the change count differs from `from`.
bool sequenceChangesFrom(X11Clipboard& c, std::uint32_t from) {
    for (int i = 0; i < 300; ++i) {
        if (c.changeCount() != from) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Clipboard, HelperTextReachesXclipAndIsNotEchoed) {
    auto clip = openClipboard();
    ASSERT_TRUE(clip);
    for (const auto& t : texts()) {
        const std::uint32_t before = clip->changeCount();
        ASSERT_TRUE(clip->writeText(t.value)) << t.name;
        // Read straight after writeText: the count must already have moved, without waiting for
        // any event.
        const std::uint32_t after = clip->changeCount();
        EXPECT_NE(after, before) << t.name;
        // Asks xclip for the UTF8_STRING target explicitly and compares its whole output with the
        // text.
        EXPECT_EQ(x11test::run(sharedDisplay(), "xclip -o -selection clipboard -t UTF8_STRING"), t.value) << t.name;
        // Our own owner change arrives as an XFIXES event too: it must not
        // count a second time, or the watcher would send the text back.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(clip->changeCount(), after) << t.name;
        // Reading while the clipboard itself owns the selection still returns what was written.
        EXPECT_EQ(clip->readText(), t.value) << t.name;
    }
}

TEST(Clipboard, UserCopiesWithXclipAreSeenAndRead) {
    auto clip = openClipboard();
    ASSERT_TRUE(clip);
    std::unique_ptr<ChildProcess> xclip;
    for (const auto& t : texts()) {
        if (xclip) {
            // The previous owner going away is a change of its own.
            const std::uint32_t serving = clip->changeCount();
            xclip.reset();
            ASSERT_TRUE(sequenceChangesFrom(*clip, serving));
        }
        const std::uint32_t before = clip->changeCount();
        const std::string path = ::testing::TempDir() + "/x11-clip.txt";
        {
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(t.value.data(), 1, t.value.size(), f);
            std::fclose(f);
        }
        // With -quiet, xclip stays in the foreground and serves the selection for as long as the
        // ChildProcess lives.
        xclip = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i", path},
            zintra::testing::ChildOptions{.env = {{"DISPLAY", sharedDisplay()}}, .pipes = true});
        // The count moving shows the new owner was noticed before readText is tried.
        ASSERT_TRUE(sequenceChangesFrom(*clip, before)) << t.name;
        EXPECT_EQ(clip->readText(), t.value) << t.name;
    }
}

TEST(Clipboard, SomethingThatIsNotTextReadsAsNoText) {
    auto clip = openClipboard();
    ASSERT_TRUE(clip);
    const std::string path = ::testing::TempDir() + "/x11-clip.png";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("\x89PNG not really", f);
        std::fclose(f);
    }
    const std::uint32_t before = clip->changeCount();
    // The file is offered only under the image/png target, so no text target exists.
    ChildProcess xclip({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path},
                       {.env = {{"DISPLAY", sharedDisplay()}}, .pipes = true});
    ASSERT_TRUE(sequenceChangesFrom(*clip, before));
    // No text at all is nullopt. A transfer cut short, as in the next test, gives an empty string
    // instead.
    EXPECT_EQ(clip->readText(), std::nullopt);
}

// An owner that announces an INCR transfer and then goes away.
TEST(Clipboard, OwnerVanishingMidTransferGivesEmptyText) {
    // A second raw connection plays the selection owner, so it can misbehave in ways xclip cannot.
    xcb_connection_t* c = xcb_connect(sharedDisplay().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto atom = [c](const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
        // Atom 0 stands for a failed lookup.
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    };
    const xcb_atom_t clipboardAtom = atom("CLIPBOARD"), incr = atom("INCR");
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // Flushed just below, so the server knows the owner before the clipboard is opened and asks
    // for text.
    xcb_set_selection_owner(c, w, clipboardAtom, XCB_CURRENT_TIME);
    xcb_flush(c);

    std::jthread owner([&] {
        while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
            // The mask clears the top bit, which marks events sent with SendEvent, so sent and
            // real requests match alike.
            if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                const auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
                const std::uint32_t size = 1 << 20;
                // An INCR property of format 32 holding one number, 1 << 20 bytes, announces a
                // chunked transfer.
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, incr, 32, 1, &size);
                xcb_selection_notify_event_t n{};
                n.response_type = XCB_SELECTION_NOTIFY;
                n.requestor = r->requestor;
                n.selection = r->selection;
                n.target = r->target;
                n.property = r->property;
                // The notify names the property just written, so the requestor goes on to read the
                // INCR announcement.
                xcb_send_event(c, 0, r->requestor, 0, reinterpret_cast<const char*>(&n));
                xcb_flush(c);
                std::free(e);
                xcb_disconnect(c);  // gone before the first chunk
                return;
            }
            std::free(e);
        }
    });
    auto clip = openClipboard();
    ASSERT_TRUE(clip);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(clip->readText(), std::string());
    // The read must give up within its own deadline, allowing 500 ms of slack, instead of waiting
    // for chunks that never come.
    EXPECT_LT(std::chrono::steady_clock::now() - started, X11Clipboard::kReadDeadline + std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace zintra::platform::x11
