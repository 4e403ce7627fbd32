#ifndef VRX_CD_DISCOVERY_SSDPADVERTISEMENT_H
#define VRX_CD_DISCOVERY_SSDPADVERTISEMENT_H

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

#include "cd_discovery/DeviceInfo.h"
#include "network_layer/IpInfo.h"
#include "utils/Export.h"

// NOTIFY ssdp:alive and ssdp:byebye of one device (UPnP Device Architecture
// 1.1, 1.2.2 and 1.2.3), sent through the network layer. Work on a copy of
// the record; callable from any thread.
namespace vrx_upnp {
namespace cd_discovery {

// Two alive rounds kAliveRoundPause apart (the calling thread sleeps in
// between). 1 only when both rounds failed, else 0.
VRX_API int SendAlive(const DeviceInfo& device, const int& maxAge);
// Two byebye rounds back to back. `address` is not used: byebye leaves with
// the interface address "0.0.0.0". 1 only when both failed, else 0.
VRX_API int SendByeBye(const DeviceInfo& device, const std::string& address);

// One round: every NT value of the device, stopping at the first failure.
// 1 on success, 0 on failure.
VRX_API int __MultiCastAlivePacket(const DeviceInfo& device, const int& maxAge);
VRX_API int __MulticastByeByepacket(const DeviceInfo& device, const std::string& address);

// The datagrams of one NT value: alive from every current server address
// to every group of the device type, byebye once per group. 1 when at
// least one datagram went out; 0 for an empty `nt`, or when none did (no
// current server address, every send failed).
VRX_API int __SendAlivePacket(const std::string& nt, const std::string& descriptionUrl,
                              const std::string& udn, const int& maxAge,
                              const std::string& deviceType);
VRX_API int __SendByeByePacket(const std::string& nt, const std::string& udn,
                               const std::string& address, const std::string& deviceType);

// The configured HTTP servers that are open now on an active selected
// interface, each address and port once: the network layer keeps the
// records of interfaces that went away or changed address, and a LOCATION
// must never name one of those. 0, or 1 when none is left.
VRX_API int GetCurrentServerAddresses(std::list<boost::shared_ptr<network_layer::IpInfo>>& out);

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
