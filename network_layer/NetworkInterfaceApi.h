#ifndef VRX_NETWORK_LAYER_NETWORKINTERFACEAPI_H
#define VRX_NETWORK_LAYER_NETWORKINTERFACEAPI_H

#include <string>
#include <vector>

#include "network_layer/NetInfo.h"
#include "network_layer/NetworkEventListener.h"
#include "utils/Export.h"

// Free functions of the network layer that front the interface monitor
// (NetworkInterface). Each works on the singleton, creating it if needed.
namespace vrx_upnp {
namespace network_layer {

// Reads the interfaces (initial events before it returns) and starts the
// monitor thread. 0.
VRX_API int InitializeNetworkMonitor();
// Stops the monitor thread. 0.
VRX_API int TerminateNetworkMonitor();
// 0 with `id` set, or 2007 (id -1) for a null listener.
VRX_API int RegisterNetworkEventListener(NetworkEventListener* listener, int& id);
// Once it returns, that listener is called no more.
VRX_API void UnRegisterEventListener(const int& id);
// Copy of the whole table, selected or not (replaces *out).
VRX_API void GetNetworkInterfaces(std::vector<NetInfo>* out);
// Appends the usable selected interfaces in table order.
VRX_API void GetActiveSelectedNetworkInterfaces(std::vector<NetInfo>* out);
// 0 and `info` filled when known, else 1.
VRX_API int GetNetworkInterface(const std::string& name, NetInfo& info);
VRX_API int GetNetworkInterfaceByIP(const std::string& ip, NetInfo& info);
// Selects or unselects `name`; 1 whatever the outcome.
VRX_API int ConfigureNetworkInterface(const std::string& name, const bool& select);
// Selects every usable interface as scans find it when on. 1.
VRX_API int ConfigureOnAllNetworkInterfaces(const bool& on);
// Host-reported changes; 0, or 1 for an empty argument.
VRX_API int NotifyNICAdded(const std::string& name, const std::string& ip,
                           const std::string& netmask);
VRX_API int NotifyNICRemoved(const std::string& name);
// Whether a receiver of 239.255.255.250 can be bound on `ip` port 20202.
VRX_API bool checkMulticastResourceAvailability(const std::string& ip);

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
