#include "relay/http_session.hpp"
#include "relay/session_start.hpp"

namespace zintra::relay {

void startTlsSession(boost::asio::ip::tcp::socket socket, RelayContext& context, boost::asio::ssl::context& tls,
                     ConnectionSlot slot, bool onlyBridge, bool forwardedFor) {
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;
    std::make_shared<HttpSession<TlsStream>>(TlsStream(beast::tcp_stream(std::move(socket)), tls), context,
                                             std::move(slot), onlyBridge, forwardedFor)
        ->start();
}

}  // namespace zintra::relay
