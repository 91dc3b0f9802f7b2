/*
 * Serves and reads the CLIPBOARD selection over two X connections. The Owner keeps its own
 * connection and a thread that answers other clients' requests, including INCR transfers, and
 * counts owner changes. readText uses the reader connection and its hidden window, one read at a
 * time under readMu_. The Atoms are interned once on the reader connection and held by the Owner
 * by reference, so they must outlive it.
 */
#include "platform/x11/x11_clipboard.hpp"

#include <poll.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace zintra::platform::x11 {

// Atoms are server-wide, so values interned on the reader connection also serve the Owner's
// connection.
struct X11Clipboard::Atoms {
    xcb_atom_t clipboard, utf8, targets, text, textPlain, incr, property;
    explicit Atoms(const XConnection& x)
        : clipboard(x.atom("CLIPBOARD")),
          utf8(x.atom("UTF8_STRING")),
          targets(x.atom("TARGETS")),
          text(x.atom("TEXT")),
          textPlain(x.atom("text/plain;charset=utf-8")),
          incr(x.atom("INCR")),
          property(x.atom("ZINTRA_SELECTION")) {}
};

namespace {

using Clock = std::chrono::steady_clock;

// A 1×1 input-only child of the root, placed off screen and never mapped here. It exists only to
// own or request selections and to receive the events in eventMask.
xcb_window_t hiddenWindow(const XConnection& x, std::uint32_t eventMask) {
    const xcb_window_t w = xcb_generate_id(x.get());
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, w, x.root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
    xcb_flush(x.get());
    return w;
}

// Waits until an event satisfies `match` (which sees every event); false
// once the deadline passes or stop is requested.
bool waitFor(const XConnection& x, Clock::time_point deadline, std::stop_token stop,
             const std::function<bool(xcb_generic_event_t*)>& match) {
    // Events that are already queued are checked before any sleep. Events that do not match are
    // consumed and dropped. Each sleep lasts at most kStopCheck, so a stop is seen within 20 ms.
    // Rounding up with ceil turns 0.4 ms left into one more 1 ms poll instead of an early return.
    while (true) {
        while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(x.get())})
            if (match(e.get())) return true;
        if (x.broken() || stop.stop_requested()) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{xcb_get_file_descriptor(x.get()), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min(left, X11Clipboard::kStopCheck).count()));
    }
}

}  // namespace

// The owner side: the hidden window that holds the selection, its text and
// the thread that answers requests and counts owner changes.
class X11Clipboard::Owner {
public:
    // lastOwner_ is read before the thread starts, so the client owning the clipboard at
    // construction does not count as a change. thread_ is the last member, which makes every field
    // ready before serve runs.
    Owner(XConnection x, const Atoms& atoms) : x_(std::move(x)), atoms_(atoms) {
        window_ = hiddenWindow(x_, XCB_EVENT_MASK_PROPERTY_CHANGE);
        if (x_.extensions().xfixes) {
            xcb_xfixes_select_selection_input(x_.get(), window_, atoms_.clipboard,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            xcb_flush(x_.get());
        }
        lastOwner_ = currentOwner();
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // The thread is joined before the window is destroyed; serve notices the stop within its 100
    // ms poll.
    ~Owner() {
        thread_.request_stop();
        thread_.join();
        xcb_destroy_window(x_.get(), window_);
        xcb_flush(x_.get());
    }

    // With XFIXES the serving thread bumps seq_. Without it, every call makes a round trip for the
    // owner and counts one change when the owner differs from the last one seen, however many
    // changes happened in between.
    std::uint32_t sequence() {
        if (!x_.extensions().xfixes) {
            // No owner-change events: look at the owner instead.
            std::lock_guard lock(mu_);
            const xcb_window_t owner = currentOwner();
            if (owner != lastOwner_) {
                lastOwner_ = owner;
                ++seq_;
            }
        }
        return seq_.load();
    }

    // The text is stored before ownership is claimed, so a request that arrives straight after the
    // claim already gets the new text. The owner query confirms the claim; if another client holds
    // the selection, nothing is counted and the call returns false.
    bool take(std::string_view utf8) {
        std::lock_guard lock(mu_);
        text_ = std::make_shared<const std::string>(utf8);
        xcb_set_selection_owner(x_.get(), window_, atoms_.clipboard, XCB_CURRENT_TIME);
        const bool owned = currentOwner() == window_;
        if (owned) {
            // Our own change counts now; its XFIXES event is skipped.
            lastOwner_ = window_;
            ++seq_;
        }
        return owned;
    }

private:
    // A blocking round trip; a failed reply reads as XCB_NONE.
    xcb_window_t currentOwner() {
        Reply<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(x_.get(), xcb_get_selection_owner(x_.get(), atoms_.clipboard), nullptr));
        return r ? r->owner : xcb_window_t{XCB_NONE};
    }

    // The 100 ms poll bounds how late a stop request or a stalled transfer is noticed.
    void serve(std::stop_token stop) {
        pollfd p{xcb_get_file_descriptor(x_.get()), POLLIN, 0};
        while (!stop.stop_requested() && !x_.broken()) {
            while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(x_.get())}) handle(e.get());
            dropStalledTransfers();
            poll(&p, 1, 100);
        }
    }

    // Masking with 0x7f clears the bit that marks events sent by other clients. XFIXES event codes
    // are offsets from the extension's event base. SelectionClear means another client took the
    // selection, so later requests are refused.
    void handle(xcb_generic_event_t* e) {
        const std::uint8_t type = e->response_type & 0x7f;
        if (x_.extensions().xfixes && type == x_.extensions().xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(e);
            if (n->owner != window_) ++seq_;
        } else if (type == XCB_SELECTION_REQUEST) {
            answer(*reinterpret_cast<xcb_selection_request_event_t*>(e));
        } else if (type == XCB_SELECTION_CLEAR) {
            std::lock_guard lock(mu_);
            text_.reset();
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
            if (n->state == XCB_PROPERTY_DELETE) continueTransfer(n->window, n->atom);
        }
    }

    // A property of XCB_NONE tells the requestor that its request was refused. With an empty event
    // mask, the event goes to the client that created the requestor's window.
    void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r.time;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.property = property;
        xcb_send_event(x_.get(), 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(x_.get());
    }

    // The shared_ptr is copied under the lock, so the text stays alive even if take or
    // SelectionClear replaces it during the reply.
    void answer(const xcb_selection_request_event_t& r) {
        // Obsolete clients name no property: the target is the property.
        const xcb_atom_t property = r.property != XCB_NONE ? r.property : r.target;
        std::shared_ptr<const std::string> text;
        {
            std::lock_guard lock(mu_);
            text = text_;
        }
        if (!text || r.selection != atoms_.clipboard) return notify(r, XCB_NONE);
        if (r.target == atoms_.targets) {
            const xcb_atom_t list[] = {atoms_.targets, atoms_.utf8, atoms_.text, atoms_.textPlain};
            xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32, 4, list);
            return notify(r, property);
        }
        if (r.target != atoms_.utf8 && r.target != atoms_.text && r.target != atoms_.textPlain)
            return notify(r, XCB_NONE);
        // TEXT requests are answered as UTF8_STRING; only text/plain;charset=utf-8 keeps its own
        // type.
        const xcb_atom_t type = r.target == atoms_.textPlain ? atoms_.textPlain : atoms_.utf8;
        if (text->size() <= kIncrAbove) {
            xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, r.requestor, property, type, 8,
                                static_cast<std::uint32_t>(text->size()), text->data());
            return notify(r, property);
        }
        // INCR: announce the size, then one chunk each time the requestor
        // deletes the property, and an empty chunk at the end.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Event masks are per client, so this selects PropertyNotify for our connection only and
        // leaves the requestor's own events alone.
        xcb_change_window_attributes(x_.get(), r.requestor, XCB_CW_EVENT_MASK, &mask);
        const auto size = static_cast<std::uint32_t>(text->size());
        xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, r.requestor, property, atoms_.incr, 32, 1, &size);
        // Keyed by requestor and property, so transfers to different windows run side by side; a
        // new request with the same key restarts the transfer. The requestor deleting the INCR
        // size property triggers the first chunk at offset 0.
        transfers_[{r.requestor, property}] = Transfer{text, type, 0, Clock::now() + kStall};
        notify(r, property);
    }

    // Deletions on windows or properties with no transfer, such as those on our own hidden window,
    // are ignored. A text of 204,800 bytes goes as 65,536, 65,536, 65,536 and 8,192 bytes, and a
    // fifth call with n of 0 writes the empty end chunk.
    void continueTransfer(xcb_window_t requestor, xcb_atom_t property) {
        auto it = transfers_.find({requestor, property});
        if (it == transfers_.end()) return;
        Transfer& t = it->second;
        const std::size_t n = std::min(kIncrChunk, t.text->size() - t.offset);
        xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, requestor, property, t.type, 8,
                            static_cast<std::uint32_t>(n), t.text->data() + t.offset);
        xcb_flush(x_.get());
        // Each chunk gives the requestor another kStall to take the next one.
        t.deadline = Clock::now() + kStall;
        if (n == 0) {
            const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(x_.get(), requestor, XCB_CW_EVENT_MASK, &none);
            xcb_flush(x_.get());
            transfers_.erase(it);
            return;
        }
        t.offset += n;
    }

    // A requestor that leaves a chunk unread for longer than kStall has its transfer forgotten;
    // later deletions from it are then ignored.
    void dropStalledTransfers() {
        const auto now = Clock::now();
        std::erase_if(transfers_, [now](const auto& t) { return t.second.deadline < now; });
    }

    static constexpr auto kStall = std::chrono::seconds(5);
    struct Transfer {
        std::shared_ptr<const std::string> text;
        xcb_atom_t type = 0;
        std::size_t offset = 0;
        Clock::time_point deadline;
    };

    XConnection x_;
    const Atoms& atoms_;
    xcb_window_t window_ = 0;
    std::mutex mu_;
    std::shared_ptr<const std::string> text_;
    xcb_window_t lastOwner_ = 0;
    std::atomic<std::uint32_t> seq_{1};
    // Touched only by the serving thread, so mu_ does not guard it.
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;  // serving thread only
    std::jthread thread_;
};

// Only the owner connection asks for XFIXES, and it gets its own connection so that the serving
// thread's event loop never consumes events a read is waiting for.
Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(const char* displayName) {
    auto reader = XConnection::open(displayName, {});
    if (!reader) return reader.error();
    auto ownerConnection = XConnection::open(displayName, ExtensionWish{.xfixes = true});
    if (!ownerConnection) return ownerConnection.error();
    auto atoms = std::make_unique<Atoms>(*reader);
    auto owner = std::make_unique<Owner>(std::move(*ownerConnection), *atoms);
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(*reader), std::move(owner), std::move(atoms)));
}

X11Clipboard::X11Clipboard(XConnection reader, std::unique_ptr<Owner> owner, std::unique_ptr<Atoms> atoms)
    : reader_(std::move(reader)), atoms_(std::move(atoms)), owner_(std::move(owner)) {
    // PropertyChange lets readText see each INCR chunk arrive on this window.
    readerWindow_ = hiddenWindow(reader_, XCB_EVENT_MASK_PROPERTY_CHANGE);
}

X11Clipboard::~X11Clipboard() {
    // Reset first so the serving thread, which reads *atoms_, is joined while the atoms still
    // exist.
    owner_.reset();
    xcb_destroy_window(reader_.get(), readerWindow_);
    xcb_flush(reader_.get());
}

std::uint32_t X11Clipboard::changeCount() { return owner_->sequence(); }

bool X11Clipboard::writeText(std::string_view utf8) { return owner_->take(utf8); }

// Reads share readerWindow_ and its property, hence readMu_. A timeout, a stop or a failed
// property read gives an empty string, while no owner or a non-text answer gives nullopt.
std::optional<std::string> X11Clipboard::readText(std::stop_token stop) {
    std::lock_guard lock(readMu_);
    const auto deadline = Clock::now() + kReadDeadline;
    xcb_connection_t* c = reader_.get();
    if (reader_.broken()) return std::nullopt;
    // Whatever an earlier, abandoned read left behind.
    while (Reply<xcb_generic_event_t> e{xcb_poll_for_event(c)}) {
    }
    // Deleting first keeps an old value from being taken as this answer.
    xcb_delete_property(c, readerWindow_, atoms_->property);
    xcb_convert_selection(c, readerWindow_, atoms_->clipboard, atoms_->utf8, atoms_->property, XCB_CURRENT_TIME);
    xcb_flush(c);

    bool converted = false;
    const bool answered = waitFor(reader_, deadline, stop, [&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        if (n->requestor != readerWindow_ || n->selection != atoms_->clipboard) return false;
        converted = n->property != XCB_NONE;
        return true;
    });
    // A deadline or a stop gives empty text, not nullopt.
    if (!answered) return std::string();
    if (!converted) return std::nullopt;  // no owner, or no text

    // Takes (and deletes) the property's whole value.
    const auto take = [&](xcb_atom_t& type) -> std::optional<std::string> {
        Reply<xcb_get_property_reply_t> p(xcb_get_property_reply(
            c, xcb_get_property(c, 1, readerWindow_, atoms_->property, XCB_GET_PROPERTY_TYPE_ANY, 0, kReadLimit / 4),
            nullptr));
        if (!p) return std::nullopt;
        type = p->type;
        return std::string(static_cast<const char*>(xcb_get_property_value(p.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(p.get())));
    };
    xcb_atom_t type = XCB_NONE;
    auto value = take(type);
    if (!value) return std::string();
    // An INCR value only holds the size; the take above already deleted it, which starts the
    // transfer.
    if (type != atoms_->incr) {
        // Some owners answer any target with what they hold.
        if (type != atoms_->utf8 && type != atoms_->textPlain) return std::nullopt;
        return value;
    }

    std::string text;
    while (true) {
        const bool more = waitFor(reader_, deadline, stop, [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return n->window == readerWindow_ && n->atom == atoms_->property && n->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!more) return std::string();  // the owner stopped half-way, or never finishes
        auto chunk = take(type);
        if (!chunk) return std::string();
        // The empty chunk ends an INCR transfer.
        if (chunk->empty()) return text;
        // Past what the core can send, the rest is read and dropped.
        if (text.size() < kReadLimit) text += chunk->substr(0, kReadLimit - text.size());
    }
}

}  // namespace zintra::platform::x11
