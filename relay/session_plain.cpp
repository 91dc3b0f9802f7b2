/*
 * Wraps the accepted socket in a plain TCP stream and starts an HttpSession over it, passing on
 * the slot and door.
 */
#include "relay/http_session.hpp"
#include "relay/session_start.hpp"

namespace zintra::relay {

void startPlainSession(boost::asio::ip::tcp::socket socket, RelayContext& context, ConnectionSlot slot, Door door) {
    std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), context, std::move(slot), door)
        ->start();
}

}  // namespace zintra::relay
