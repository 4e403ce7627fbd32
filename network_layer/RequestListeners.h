#ifndef VRX_NETWORK_LAYER_REQUESTLISTENERS_H
#define VRX_NETWORK_LAYER_REQUESTLISTENERS_H

#include <cstddef>

#include <boost/shared_ptr.hpp>

#include "utils/Export.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace network_layer {

// Receives the TCP requests that one of its patterns selects. Called on one
// of the callback handler's two TCP dispatch threads; two requests may
// arrive in parallel. It must not block for long: while both threads are
// held, requests queue and, past the queue's bound, are refused with 503.
class VRX_API TCPRequestListener {
  public:
    // `session` is the handle of the connection the answer goes out on. It
    // is passed once to SendResponsePacket, SendSyncResponsePacket or
    // SendBinaryResponsePacket, which consume it (a consumed handle is
    // stale: a second use finds nothing and drops its data). A request not
    // answered within kAnswerTimeout (network_layer/NetworkLimits.h), or
    // whose listener throws before answering, is answered 500 by the
    // network layer.
    virtual void OnTCPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request,
                                      void* session) = 0;
    virtual ~TCPRequestListener() = default;
};

// Receives the datagram requests that one of its patterns selects, on one
// of the two UDP dispatch threads.
class VRX_API UDPRequestListener {
  public:
    virtual void OnUDPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request) = 0;
    virtual ~UDPRequestListener() = default;
};

// Receives the response to one outgoing asynchronous TCP request, once, on
// one of the five response dispatch threads.
class VRX_API ResponseListener {
  public:
    virtual void OnResponseReceived(boost::shared_ptr<utils::HTTPInfo> response,
                                    const int& sessionId) = 0;
    virtual ~ResponseListener() = default;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
