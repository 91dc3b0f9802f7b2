#include "platform/x11/x_connection.hpp"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <string>

namespace zintra::platform::x11 {
namespace {

bool disabledByEnvironment(std::string_view name) {
    const char* list = std::getenv("ZINTRA_X11_DISABLE");
    if (!list) return false;
    const std::string_view all(list);
    std::size_t pos = 0;
    while (pos <= all.size()) {
        const auto end = std::min(all.find(',', pos), all.size());
        if (all.substr(pos, end - pos) == name) return true;
        pos = end + 1;
    }
    return false;
}

bool present(xcb_connection_t* c, xcb_extension_t* ext, std::string_view name) {
    if (disabledByEnvironment(name)) return false;
    const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
    return r && r->present;
}

// Each extension's version handshake, which its later requests need.
template <typename Cookie, typename ReplyT>
bool versionAtLeast(xcb_connection_t* c, Cookie cookie, ReplyT* (*reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                    std::uint32_t major, std::uint32_t minor) {
    Reply<ReplyT> r(reply(c, cookie, nullptr));
    if (!r) return false;
    return r->major_version > major || (r->major_version == major && r->minor_version >= minor);
}

}  // namespace

Result<XConnection> XConnection::open(const char* displayName, ExtensionWish wish) {
    const char* name = displayName ? displayName : std::getenv("DISPLAY");
    if (!name || !*name) return makeError("no display (DISPLAY is not set)");
    int screenNumber = 0;
    XConnection x;
    x.conn_.reset(xcb_connect(name, &screenNumber));
    if (xcb_connection_has_error(x.conn_.get())) return makeError(std::string("cannot open display ") + name);
    xcb_connection_t* c = x.conn_.get();
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return makeError(std::string("no screen on display ") + name);
    x.screen_ = it.data;
    x.root_ = it.data->root;

    if (wish.shm && present(c, &xcb_shm_id, "shm")) {
        Reply<xcb_shm_query_version_reply_t> r(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        x.ext_.shm = r != nullptr;
    }
    if ((wish.xfixes || wish.damage) && present(c, &xcb_xfixes_id, "xfixes")) {
        x.ext_.xfixes = versionAtLeast(c, xcb_xfixes_query_version(c, 5, 0), &xcb_xfixes_query_version_reply, 2, 0);
        if (x.ext_.xfixes) x.ext_.xfixesEventBase = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
    }
    if (wish.damage && x.ext_.xfixes && present(c, &xcb_damage_id, "damage")) {
        x.ext_.damage = versionAtLeast(c, xcb_damage_query_version(c, 1, 1), &xcb_damage_query_version_reply, 1, 1);
        if (x.ext_.damage) x.ext_.damageEventBase = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    }
    if (wish.xtest && present(c, &xcb_test_id, "xtest")) {
        Reply<xcb_test_get_version_reply_t> r(xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr));
        x.ext_.xtest = r != nullptr;
    }
    if (wish.randr && present(c, &xcb_randr_id, "randr")) {
        x.ext_.randr = versionAtLeast(c, xcb_randr_query_version(c, 1, 5), &xcb_randr_query_version_reply, 1, 5);
    }
    return x;
}

xcb_atom_t XConnection::atom(std::string_view name) const {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        conn_.get(), xcb_intern_atom(conn_.get(), 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

Result<std::pair<std::int64_t, std::int64_t>> XConnection::rootSize() const {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_.get(), xcb_get_geometry(conn_.get(), root_), nullptr));
    if (!g) return makeError("display gone");
    return std::pair<std::int64_t, std::int64_t>{g->width, g->height};
}

}  // namespace zintra::platform::x11
