#ifndef VRX_STREAMING_SOCKETCLOSE_H
#define VRX_STREAMING_SOCKETCLOSE_H

#include <boost/asio/ip/tcp.hpp>

namespace vrx_upnp {
namespace streaming {

// Shuts both directions of an open socket down and closes it, logging what
// fails; a peer that is already gone (not connected) is no failure.
// `shutdown_error` is the caller's own log line for a failed shutdown.
void ShutDownAndCloseSocket(boost::asio::ip::tcp::socket& socket, const char* shutdown_error);
// Closes the socket, logging a failure.
void CloseSocket(boost::asio::ip::tcp::socket& socket);

}  // namespace streaming
}  // namespace vrx_upnp

#endif
