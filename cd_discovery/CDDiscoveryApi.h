#ifndef VRX_CD_DISCOVERY_CDDISCOVERYAPI_H
#define VRX_CD_DISCOVERY_CDDISCOVERYAPI_H

#include <string>

#include "cd_discovery/RegisteredDeviceInfo.h"
#include "utils/Export.h"

// Controlled-device discovery: the device registry's free functions. Each
// forwards to the CDDiscoveryManager singleton; none throws. Result codes
// (DiscoveryResult.h): 0 success; 1 not found, not parsable or a failed
// pattern registration; 6000 file error; 6001 byebye failed; 6002 device
// record missing or description unusable.
//
// A device is a folder holding "DeviceDescription.xml". Lifecycle:
// RegisterDevice (not advertising) -> StartDevice (byebye, alive 200 ms
// later, then alive every 40 % of the max-age) -> StopDevice (byebye) ->
// UnRegisterDevice. Call Initialize after the network layer is initialised
// and Terminate before the timer service and the network layer end.
namespace vrx_upnp {
namespace cd_discovery {

// Registers the search pattern and the interface-event listener. 0, or 1
// when either registration failed.
VRX_API int Initialize();
// Byebye for every device, releases the listeners and the device list.
// 0; 6001 when a device's byebye failed (no datagram of it went out, as
// with no interface up; the other devices are still said goodbye to); 1
// when the search pattern was not registered.
VRX_API int Terminate();

// Reads `devicePath`/DeviceDescription.xml (an empty UDN is replaced by a
// fresh "uuid:" and written back) and registers its description, SCPD and
// icon URLs for serving; `descriptionUrl` is the path the description is
// served at and announced with (without leading "/", e.g. "desc/dev.xml").
// 0 with `out` filled; 6002 empty argument, no UDN could be made or no
// deviceType; 1 pattern registration failed or the UDN is registered
// already (`out.udn` is set, `out.handlerId` keeps its value); the file
// reading code when the file cannot be read.
VRX_API int RegisterDevice(const std::string& devicePath, const std::string& descriptionUrl,
                           RegisteredDeviceInfo& out);
// Releases the URLs and the record; a started device first says byebye
// (a failed byebye is logged). The pattern release result (0, or 1);
// 6002 for an unknown id.
VRX_API int UnRegisterDevice(const int& handlerId);
// Starts advertising. The byebye result: 0, or 1 when no byebye datagram
// went out (no interface up; the device is started all the same and its
// alive timer runs); 1 for an unknown UDN.
VRX_API int StartDevice(const std::string& udn);
// Byebye and no more alive. 0; 6001 byebye failed (no datagram went out);
// 1 unknown UDN.
VRX_API int StopDevice(const std::string& udn);
// One alive pair now (the calling thread waits 205 ms). 0; 1 when the
// device is not started (nothing is sent); 6002.
VRX_API int SendAlive(const int& handlerId);
// Byebye, rewrite of the friendlyName element in `devicePath`'s
// description, then (started device) alive. 0; 1 rewrite failed; 6002.
VRX_API int SetFriendlyName(const int& handlerId, const std::string& friendlyName,
                            const std::string& devicePath);
// 0 with the name; 1 when it is empty; 6002.
VRX_API int GetFriendlyName(const int& handlerId, std::string& friendlyName);
// User-Agent of the device's description responses. 0; 6002.
VRX_API int SetUserAgent(const int& handlerId, const std::string& agent);

// Sets the file-transfer-server device type: "urn:", a vendor domain,
// ":device:FileTransferServer". Devices whose type begins with it are also
// announced to 239.255.255.177. Until set, or after Terminate, it is
// "urn:schemas-corvita-com:device:FileTransferServer". 0; 1 for a value
// not of that form (the setting is kept).
VRX_API int SetFileTransferServerType(const std::string& urn);

// Joins (enable) or leaves the second SSDP group 239.255.255.177 on `port`
// on every interface, keeping the SSDP group 239.255.255.250 on that port.
// Use this rather than the network layer's ConfigureMulticastServer(group,
// port, false), which closes every server on the port, SSDP included.
// Leaving drops the whole configuration of `port` first, so a UDP server
// configured on that same port goes too. The network layer's result.
VRX_API int ConfigureSecondGroup(const int& port, const bool& enable);

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
