#ifndef VRX_NETWORK_LAYER_PATTERNCALLBACKPAIR_H
#define VRX_NETWORK_LAYER_PATTERNCALLBACKPAIR_H

#include <cstddef>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "network_layer/RequestListeners.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace network_layer {

// One registration of the callback handler: any of `patterns` selects
// `listener` (see RequestPattern for what a pattern matches).
// `max_body_bytes` is the largest request body its listener takes; a
// longer one is refused before it is read.
struct TCPPatternCallbackPair {
    int handler_id;
    std::vector<std::string> patterns;
    boost::shared_ptr<TCPRequestListener> listener;
    std::size_t max_body_bytes;
};

struct UDPPatternCallbackPair {
    int handler_id;
    std::vector<std::string> patterns;
    boost::shared_ptr<UDPRequestListener> listener;
};

// The listener waiting for the response of one outgoing request; `response`
// is empty until it arrives.
struct ResponseCallbackRecord {
    int session_id;
    boost::shared_ptr<utils::HTTPInfo> response;
    boost::shared_ptr<ResponseListener> listener;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
