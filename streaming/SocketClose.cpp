/*
 * Closes TCP sockets through error codes, so a failure is logged and not thrown.
 */
#include "streaming/SocketClose.h"

#include "utils/Log.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::STREAMING;

void ShutDownAndCloseSocket(boost::asio::ip::tcp::socket& socket, const char* shutdown_error) {
    // A second call on a closed socket ends here, without a log line.
    if (!socket.is_open()) {
        return;
    }
    boost::system::error_code ec;
    // A failed shutdown does not stop the close below, so the descriptor is still released.
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    if (ec && ec != boost::asio::error::not_connected) {
        VRX_LOG(STREAMING, LEVEL_E, "%s", shutdown_error);
    }
    CloseSocket(socket);
}

void CloseSocket(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    socket.close(ec);
    if (ec) {
        VRX_LOG(STREAMING, LEVEL_E, "Error in closing TCP socket!");
    }
}

}  // namespace streaming
}  // namespace vrx_upnp
