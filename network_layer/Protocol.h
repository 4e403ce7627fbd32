#ifndef VRX_NETWORK_LAYER_PROTOCOL_H
#define VRX_NETWORK_LAYER_PROTOCOL_H

namespace vrx_upnp {
namespace utils {

// Transport of an outgoing session.
enum Protocol {
    TCP = 1,
    UDP = 2,
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
