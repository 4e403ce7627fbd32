#ifndef VRX_CD_DISCOVERY_SSDPSEARCHRESPONSE_H
#define VRX_CD_DISCOVERY_SSDPSEARCHRESPONSE_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "cd_discovery/DeviceInfo.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"

// Unicast answers to M-SEARCH (UPnP Device Architecture 1.1, 1.3.3).
namespace vrx_upnp {
namespace cd_discovery {

// What ReadSearchRequest found in an M-SEARCH.
enum SearchVerdict {
    kSearchAnswer = 0,      // answerable: `stSearchRequest` is filled
    kSearchFromSelf = 1,    // from the device itself or a loopback address
    kSearchUnusable = 2,    // no ST, no sender address or no sender port
    kSearchNotASearch = 3,  // not an M-SEARCH with MAN "ssdp:discover"
};

struct VRX_API stSearchRequest {
    std::string localIp;   // address the search arrived on
    std::string clientIp;  // sender
    int clientPort = 0;
    std::string st;
    std::string mx;
};

// Reads the addresses and the ST and MX headers of a parsed datagram,
// which SearchRequestParser must find to be a search. Pure.
VRX_API SearchVerdict ReadSearchRequest(const utils::HTTPInfo& request, stSearchRequest& out);

// Whether the sender of `search` is on the subnet of the interface it
// arrived on. An interface without a netmask has no subnet: nothing
// arriving on it qualifies.
VRX_API bool SearchFromOwnSubnet(const stSearchRequest& search);

// Answers one M-SEARCH from every started device: one response per target
// and per current server address equal to the address the search arrived
// on, sent by unicast from a client port. A datagram that is not a search,
// a search from the device itself, or from a sender outside the subnet of
// the interface it arrived on, is dropped silently (answering it would let
// a forged source address reflect our answers elsewhere). 0 when answered
// or dropped; 1 for an unusable search; 6001 when no answer could be sent
// (no started device included). Not rate-limited: DiscoveryRequestListener
// limits what reaches it.
VRX_API int SendMsearchResponse(const boost::shared_ptr<utils::HTTPInfo>& request);

// The answers of one device to `st`: 1 when they were sent, 0 when a send
// step failed or nothing matched.
VRX_API int __MSearchResponse(const std::string& localIp, const std::string& clientIp,
                              const int& clientPort, const std::string& st,
                              const boost::shared_ptr<DeviceInfo>& device);
// One answer per current server address equal to `localIp`. 1, or 0 when
// the server list cannot be obtained.
VRX_API int __SendMSearchResponsePacket(const std::string& localIp, const std::string& clientIp,
                                        const int& clientPort, const std::string& st,
                                        const std::string& udn, const std::string& descriptionUrl);

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
