#ifndef VRX_NETWORK_LAYER_NETINFO_H
#define VRX_NETWORK_LAYER_NETINFO_H

#include <string>
#include "utils/Export.h"

namespace vrx_upnp {
namespace network_layer {

// One usable IPv4 interface. `netmask` is empty only in the loopback
// fallback entry { "localhost", "127.0.0.1", "" }.
struct VRX_API NetInfo {
    std::string name;     // kernel interface name, e.g. "wlan0"
    std::string ip;       // dotted decimal
    std::string netmask;  // dotted decimal
};

inline bool operator==(const NetInfo& a, const NetInfo& b) {
    return a.name == b.name && a.ip == b.ip && a.netmask == b.netmask;
}
inline bool operator!=(const NetInfo& a, const NetInfo& b) {
    return !(a == b);
}

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
