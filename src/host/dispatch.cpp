// The dispatcher of opened viewer messages.

#include "host/host.hpp"
#include "host/messages.hpp"
#include "host/session.hpp"
#include "host/text_typing.hpp"

namespace zintra::host {
namespace {

std::uint16_t le16(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
}

std::string_view textAfterType(std::span<const std::uint8_t> p) {
    return {reinterpret_cast<const char*>(p.data()) + 1, p.size() - 1};
}

}  // namespace

void Host::onMessage(std::uint64_t pairing, std::span<const std::uint8_t> p) {
    switch (p[0]) {
        case msg::kViewHello:
            bindPairing(pairing, textAfterType(p));
            onViewHello(pairing, textAfterType(p));
            return;
        case msg::kAck: {
            if (p.size() < 5) return;
            std::shared_ptr<util::BoundedQueue<std::uint32_t>> acks;
            std::shared_ptr<StreamSignals> signals;
            {
                std::lock_guard lock(mu_);
                acks = acks_;
                signals = signals_;
            }
            if (signals) {
                signals->ack(le32(p, 1));
            } else if (acks) {
                acks->tryPush(le32(p, 1));
            }
            return;
        }
        case msg::kBye:
            stop(app_.texts.reasonHelperEnded());
            return;
        default:
            break;
    }
    // Everything else needs a running session of this pairing and a first capture.
    const Ticket ticket{pairing, 0};
    Monitor mon;
    std::shared_ptr<StreamSignals> signals;
    std::stop_token session;
    {
        std::lock_guard lock(mu_);
        mon = mon_;
        signals = signals_;
        if (cancel_) session = cancel_->get_token();
    }
    if (mon.W == 0) return;
    SessionInput input(app_.platform);
    switch (p[0]) {
        case msg::kMouse: {
            if (p.size() < 8) return;
            const std::int64_t x = std::min<std::int64_t>(le16(p, 2), mon.W - 1);
            const std::int64_t y = std::min<std::int64_t>(le16(p, 4), mon.H - 1);
            const auto wheel = static_cast<std::int16_t>(le16(p, 6));
            // The second stream looks again soon after an injected input.
            if (gate_.run(ticket, [&] { input.mouse(p[1], x, y, mon, wheel); }) && signals) {
                signals->mouse(p[1], x, y, wheel);
            }
            return;
        }
        case msg::kKey:
            if (p.size() < 5) return;
            if (gate_.run(ticket, [&] { input.key(p[1] == 1, le16(p, 2), p[4] == 1); }) && signals) {
                signals->keyboard();
            }
            return;
        case msg::kText:
            if (p.size() < 2 || p.size() > 1999) return;
            // A piece at a time, so that the end of the session waits for one piece at most.
            typeInPieces(
                app_.platform.desktop, app_.clock, textAfterType(p),
                [&](const std::function<void()>& fn) {
                    if (!gate_.run(ticket, fn)) return false;
                    if (signals) signals->keyboard();
                    return true;
                },
                session);
            return;
        case msg::kClipboard: {
            if (p.size() < 2 || p.size() > 1048575) return;
            std::uint32_t seq = 0;
            const bool copied = gate_.run(ticket, [&] {
                input.copyToClipboard(textAfterType(p));
                seq = app_.platform.clipboard.changeCount();
            });
            if (!copied) return;
            std::lock_guard lock(mu_);
            clipIgnore_ = seq;
            return;
        }
        case msg::kSelectMonitor: {
            if (p.size() < 2 || !gate_.live(ticket)) return;
            std::lock_guard lock(mu_);
            monPicked_ = p[1];
            return;
        }
        default:
            return;
    }
}

}  // namespace zintra::host
