#ifndef VRX_NETWORK_LAYER_REQUESTLISTENERS_H
#define VRX_NETWORK_LAYER_REQUESTLISTENERS_H

#include <boost/shared_ptr.hpp>

#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace network_layer {

// Receives the TCP requests whose header text matches one of its patterns.
// Called on one of the callback handler's two TCP dispatch threads; two
// requests may arrive in parallel.
class TCPRequestListener {
  public:
    // `session` is the handle of the connection the answer goes out on. It
    // must be passed exactly once to SendResponsePacket,
    // SendSyncResponsePacket or SendBinaryResponsePacket, which consume it;
    // until then the connection stays open.
    virtual void OnTCPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request,
                                      void* session) = 0;
    virtual ~TCPRequestListener() = default;
};

// Receives the datagram requests whose header text matches one of its
// patterns, on one of the two UDP dispatch threads.
class UDPRequestListener {
  public:
    virtual void OnUDPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request) = 0;
    virtual ~UDPRequestListener() = default;
};

// Receives the response to one outgoing asynchronous TCP request, once, on
// one of the five response dispatch threads.
class ResponseListener {
  public:
    virtual void OnResponseReceived(boost::shared_ptr<utils::HTTPInfo> response,
                                    const int& sessionId) = 0;
    virtual ~ResponseListener() = default;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
