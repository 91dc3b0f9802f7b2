#include "relay/http_session.hpp"
#include "relay/session_start.hpp"

namespace zintra::relay {

void startTlsSession(boost::asio::ip::tcp::socket socket, RelayContext& context, ConnectionSlot slot,
                     bool onlyBridge) {
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;
    std::make_shared<HttpSession<TlsStream>>(TlsStream(beast::tcp_stream(std::move(socket)), *context.tls), context,
                                             std::move(slot), onlyBridge)
        ->start();
}

}  // namespace zintra::relay
