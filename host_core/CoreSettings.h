#ifndef VRX_HOST_CORE_CORESETTINGS_H
#define VRX_HOST_CORE_CORESETTINGS_H

#include <functional>
#include <string>
#include <vector>
#include "utils/Export.h"

namespace vrx_upnp {
namespace host_core {

// Ports of the UPnP framework's servers: HTTP (descriptions, control,
// eventing), SSDP multicast, unicast SSDP.
struct VRX_API UpnpPorts {
    int tcp = 0;
    int multicast = 0;
    int udp = 0;
};

// How InitializeCore brings the library up. The defaults are the host
// bridge's: every module at level 1, tag "VRX_DMS", "wlan0" and
// "p2p-wlan0-0" selected, the interface monitor's scan, no UPnP framework.
struct VRX_API CoreSettings {
    int log_level = 1;
    std::string log_tag = "VRX_DMS";
    // Selected for the application in this order; unknown names take
    // effect when such an interface appears.
    std::vector<std::string> interfaces{"wlan0", "p2p-wlan0-0"};
    // Run right after the selection, on the calling thread: for a host that
    // reports interfaces itself (NotifyNICAdded). May be empty.
    std::function<void()> report_interfaces;
    // Start the monitor's scan of the kernel's interfaces.
    bool monitor = true;
    // With the UPnP framework (discovery, control and eventing): the
    // framework core brings up the network layer and its servers and ends
    // them, the timer service and the profiles.
    bool upnp = false;
    UpnpPorts upnp_ports;
};

// The result of each step of InitializeCore, 0 for success.
struct VRX_API CoreStart {
    int network_layer = 0;
    int upnp = 0;
    int monitor = 0;
    int streaming_manager = 0;
};

}  // namespace host_core
}  // namespace vrx_upnp

#endif
