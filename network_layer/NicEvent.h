#ifndef VRX_NETWORK_LAYER_NICEVENT_H
#define VRX_NETWORK_LAYER_NICEVENT_H

namespace vrx_upnp {
namespace network_layer {

// Change of a selected interface. An address change is reported as
// NIC_REMOVED followed, 500 ms later, by NIC_IPCHANGED.
enum NicEvent {
    NIC_ADDED = 0,      // the interface is usable
    NIC_REMOVED = 1,    // the interface is gone, or its old address is
    NIC_IPCHANGED = 2,  // the interface has a new address
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
