#ifndef VRX_NETWORK_LAYER_NETWORKEVENTLISTENER_H
#define VRX_NETWORK_LAYER_NETWORKEVENTLISTENER_H

#include <string>

#include "network_layer/NicEvent.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace network_layer {

// Implemented by layers that follow interface events.
class VRX_API NetworkEventListener {
  public:
    // Called on one of the monitor's two notification threads, once per
    // event. Callbacks of different listeners, and of consecutive events, may
    // run concurrently and finish out of order.
    virtual void OnNetworkChanged(std::string& interfaceName, NicEvent event) = 0;
    virtual ~NetworkEventListener() = default;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
