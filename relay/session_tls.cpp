/*
 * Wraps the accepted socket in a Beast TLS stream over the given context and starts an HttpSession
 * on it, passing the connection slot and door along.
 */
#include "relay/http_session.hpp"
#include "relay/session_start.hpp"

namespace zintra::relay {

void startTlsSession(boost::asio::ip::tcp::socket socket, RelayContext& context, boost::asio::ssl::context& tls,
                     ConnectionSlot slot, Door door) {
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;
    std::make_shared<HttpSession<TlsStream>>(TlsStream(beast::tcp_stream(std::move(socket)), tls), context,
                                             std::move(slot), door)
        ->start();
}

}  // namespace zintra::relay
