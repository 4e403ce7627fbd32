#include "cd_discovery/SSDPSearchResponse.h"

#include <list>
#include <mutex>
#include <vector>

#include "cd_discovery/DeviceInfoList.h"
#include "cd_discovery/DiscoveryResult.h"
#include "cd_discovery/SSDPAdvertisement.h"
#include "cd_discovery/SSDPMessages.h"
#include "cd_discovery/SearchRequestParser.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLayerApi.h"
#include "utils/HTTPDate.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace cd_discovery {

namespace nl = network_layer;
using vrx_utils::log::CD_DISCOVERY;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_P;
using vrx_utils::log::LEVEL_S;

bool SearchFromOwnSubnet(const stSearchRequest& search) {
    nl::NetInfo info;
    if (nl::GetNetworkInterfaceByIP(search.localIp, info) != 0 || info.netmask.empty()) {
        return false;
    }
    std::string netmask = info.netmask;
    return nl::IsSameSubnet(search.clientIp, search.localIp, netmask);
}

SearchVerdict ReadSearchRequest(const utils::HTTPInfo& request, stSearchRequest& out) {
    stSearchHead head;
    if (SearchRequestParser::Parse(request, head) == kParsedNotASearch) {
        return kSearchNotASearch;
    }
    request.GetClientIpAddress(out.clientIp);
    request.GetMyIpAddress(out.localIp);
    if (out.clientIp == out.localIp || out.clientIp.find("127.0.0.") != std::string::npos) {
        return kSearchFromSelf;
    }
    request.GetClientPort(out.clientPort);
    out.st = head.st;
    out.mx = head.mx;
    if (out.st.empty() || out.clientIp.empty() || out.clientPort <= 0) {
        return kSearchUnusable;
    }
    return kSearchAnswer;
}

int __SendMSearchResponsePacket(const std::string& localIp, const std::string& clientIp,
                                const int& clientPort, const std::string& st,
                                const std::string& udn, const std::string& descriptionUrl) {
    std::list<boost::shared_ptr<nl::IpInfo>> servers;
    if (GetCurrentServerAddresses(servers) != 0) {
        return 0;
    }
    std::string date;
    utils::Generate_CurrentDate(date);
    for (const auto& server : servers) {
        // The LOCATION must name the address the search came in on, which the sender has already
        // reached; a server on another interface might be out of its reach.
        if (server->ip != localIp) {
            continue;
        }
        const std::string message =
            FormSearchResponse(date, server->ip, server->port, descriptionUrl, st, udn);
        VRX_LOG(CD_DISCOVERY, LEVEL_P, "msearch response packet: %s", message.c_str());
        // Goes to the sender's own address and port, not to the multicast group.
        const int result =
            nl::SendUDPPacket(clientIp, clientPort, message, static_cast<int>(message.size()));
        if (result != 0) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "SendUDPPacket failed with code [%d]!!!", result);
        }
    }
    // Also returned when no server had the local address or a send failed, the latter being only
    // logged. 0 is kept for a missing server list.
    return 1;
}

int __MSearchResponse(const std::string& localIp, const std::string& clientIp,
                      const int& clientPort, const std::string& st,
                      const boost::shared_ptr<DeviceInfo>& device) {
    const std::vector<std::string> targets = SearchTargets(*device, st);
    // No match means no datagram at all; the caller sees the same 0 as for a failed step.
    if (targets.empty()) {
        return 0;
    }
    const bool all = st == kAllTarget;
    // `target`, not `st`, goes into the response: a search for "ssdp:all" gets one answer per NT
    // value, each with its own ST and USN.
    for (const std::string& target : targets) {
        if (__SendMSearchResponsePacket(localIp, clientIp, clientPort, target, device->udn,
                                        device->descriptionUrl) == 1) {
            continue;
        }
        if (target == kRootDeviceTarget) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E,
                    "[__MultiCastAlivePacket] upnp:rootdevice __SSDPAlivePacket Failed "
                    "service_type. May be Interface is down ");
        } else if (target == device->udn) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "%s",
                    all ? "[__MultiCastAlivePacket] udn __SSDPAlivePacket Failed service_type. "
                          "May be Interface is down"
                        : "[__MultiCastAlivePacket] udn __SSDPAlivePacket Failed service_type. "
                          "May be Interface is down ");
        } else if (target == device->deviceType) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E,
                    "[__MultiCastAlivePacket] device_type __SSDPAlivePacket Failed service_type. "
                    "May be Interface is down ");
        } else {
            VRX_LOG(CD_DISCOVERY, LEVEL_E,
                    "[__MultiCastAlivePacket] service_type __SSDPAlivePacket Failed "
                    "service_type. May be Interface is down ");
        }
        // The remaining targets are skipped, because the server list that could not be had for
        // this one is needed for them too.
        return 0;
    }
    return 1;
}

int SendMsearchResponse(const boost::shared_ptr<utils::HTTPInfo>& request) {
    stSearchRequest search;
    const SearchVerdict verdict = ReadSearchRequest(*request, search);
    if (verdict == kSearchNotASearch) {
        VRX_LOG(CD_DISCOVERY, LEVEL_S, "datagram is not a search, dropped");
        return kDiscoveryOk;
    }
    if (verdict == kSearchFromSelf) {
        VRX_LOG(CD_DISCOVERY, LEVEL_D, "Local Device Discovery is disabled");
        return kDiscoveryOk;
    }
    if (verdict == kSearchUnusable) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Search Target ST  creation failed");
        VRX_LOG(CD_DISCOVERY, LEVEL_S, "target: %s, ip: %s, port: %d", search.st.c_str(),
                search.clientIp.c_str(), search.clientPort);
        return kDiscoveryFailed;
    }
    if (!SearchFromOwnSubnet(search)) {
        VRX_LOG(CD_DISCOVERY, LEVEL_S, "search from %s outside the subnet of %s dropped",
                search.clientIp.c_str(), search.localIp.c_str());
        return kDiscoveryOk;
    }
    // Deep copies: the answers go out without the list lock.
    std::vector<DeviceInfo> devices;
    {
        DeviceInfoList* list = DeviceInfoList::GetInstance();
        std::lock_guard<std::mutex> lock(list->GetMutex());
        for (auto it = list->GetDeviceInfoIterator(); it != list->GetDeviceInfoEnd(); ++it) {
            devices.push_back(**it);
        }
    }
    int last = kDiscoveryByeByeFailed;
    for (const DeviceInfo& device : devices) {
        if (!device.started) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "description cannot be sent for %s!",
                    device.friendlyName.c_str());
            continue;
        }
        boost::shared_ptr<DeviceInfo> snapshot(new DeviceInfo(device));
        const int sent = __MSearchResponse(search.localIp, search.clientIp, search.clientPort,
                                           search.st, snapshot);
        VRX_LOG(CD_DISCOVERY, LEVEL_D, "__MSearchResponse send for %s!", device.udn.c_str());
        if (sent == 0) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "__MSearchResponse failed for %s!",
                    device.friendlyName.c_str());
        }
        last = sent == 1 ? kDiscoveryOk : kDiscoveryByeByeFailed;
    }
    return last;
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
