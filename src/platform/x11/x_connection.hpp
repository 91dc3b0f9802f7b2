#pragma once
// XConnection: one connection to an X display over xcb, owned. Knows the
// default screen's root window and which of the extensions we use are
// present. A connection whose display went away reports broken() and every
// request on it fails; nothing in xcb ends the process.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zintra::platform::x11 {

struct Extensions {
    bool shm = false;
    bool damage = false;
    bool xfixes = false;
    bool xtest = false;
    bool randr = false;    // 1.5 or later: monitors
    std::uint8_t damageEventBase = 0;
    std::uint8_t xfixesEventBase = 0;
};

// Which extensions a connection asks for; a missing one stays false in
// extensions(). ZINTRA_X11_DISABLE="shm,damage" hides present ones (tests of
// the fallbacks).
struct ExtensionWish {
    bool shm = false, damage = false, xfixes = false, xtest = false, randr = false;
};

class XConnection {
public:
    // displayName nullptr: the DISPLAY environment variable.
    static Result<XConnection> open(const char* displayName, ExtensionWish wish);

    XConnection(XConnection&&) noexcept = default;
    XConnection& operator=(XConnection&&) noexcept = default;

    xcb_connection_t* get() const { return conn_.get(); }
    xcb_window_t root() const { return root_; }
    const xcb_screen_t& screen() const { return *screen_; }
    const Extensions& extensions() const { return ext_; }
    bool broken() const { return xcb_connection_has_error(conn_.get()) != 0; }

    xcb_atom_t atom(std::string_view name) const;
    // Size of the root window now (a round trip); nullopt on a broken display.
    Result<std::pair<std::int64_t, std::int64_t>> rootSize() const;

private:
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    XConnection() = default;

    std::unique_ptr<xcb_connection_t, Disconnect> conn_;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t root_ = 0;
    Extensions ext_;
};

// A reply from xcb, freed with free().
template <typename T>
struct FreeReply {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

}  // namespace zintra::platform::x11
