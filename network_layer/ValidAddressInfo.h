#ifndef VRX_NETWORK_LAYER_VALIDADDRESSINFO_H
#define VRX_NETWORK_LAYER_VALIDADDRESSINFO_H

#include <string>

namespace vrx_upnp {
namespace network_layer {

// One target of a reachability probe; `is_valid` is written by the probe.
struct valid_address_info {
    std::string ip;
    int port;
    bool is_valid;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
