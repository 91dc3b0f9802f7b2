/*
 * Admits each connection under its address key. admitClient checks the per-minute rate before
 * taking a connection slot, and counts and logs each refusal under the limit it hit.
 * admitForwardedClient admits the forwarded client first and gives up the balancer's slot only
 * once the new slot is granted.
 */
#include "relay/client_admission.hpp"

#include "relay/log.hpp"
#include "relay/metrics.hpp"

namespace zintra::relay {

std::optional<ConnectionSlot> admitClient(RelayContext& context, const boost::asio::ip::address& address) {
    const std::string key = addressKey(address);
    if (!context.connectionRate.allow(key, context.clock())) {
        metrics().refused(Refusal::connectionRate);
        logLine(LogLevel::debug, "refused %s: over --connections-per-minute", key.c_str());
        return std::nullopt;
    }
    auto slot = context.connections.acquire(key);
    if (!slot) {
        // Which of the two counts was full, told apart by whether the key alone still fits.
        const bool total = !context.connections.acquire(key, false).has_value();
        metrics().refused(total ? Refusal::totalConnections : Refusal::addressConnections);
        logLine(LogLevel::debug, "refused %s: over %s", key.c_str(),
                total ? "--max-connections" : "--max-connections-per-address");
    }
    return slot;
}

bool admitForwardedClient(RelayContext& context, std::string_view forwardedFor, ConnectionSlot& slot) {
    const auto client = forwardedClient(forwardedFor, context.config.trustedProxies);
    // A key equal to the slot's, for example two IPv6 addresses in one /64, is not counted a
    // second time.
    if (!client || addressKey(*client) == slot.key()) return true;
    auto moved = admitClient(context, *client);
    if (!moved) return false;
    slot = std::move(*moved);
    return true;
}

}  // namespace zintra::relay
