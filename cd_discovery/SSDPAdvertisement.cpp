#include "cd_discovery/SSDPAdvertisement.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "cd_discovery/CDDiscoveryManager.h"
#include "cd_discovery/DiscoveryLimits.h"
#include "cd_discovery/SSDPMessages.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLayerApi.h"
#include "network_layer/ServerManager.h"
#include "network_layer/TCPServer.h"
#include "utils/HTTPDate.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace cd_discovery {

namespace nl = network_layer;
using vrx_utils::log::CD_DISCOVERY;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_P;

namespace {

// Log texts per NT position of a round; the service text serves every
// service type.
struct RoundTexts {
    const char* root;
    const char* udn;
    const char* deviceType;
    const char* serviceType;
};
constexpr RoundTexts kAliveTexts = {
    "__SSDPAlivePacket Failed . May be Interface is down",
    " __SSDPAlivePacket Failed udn. May be Interface is down ",
    "__SSDPAlivePacket Failed device_type. May be Interface is down ",
    " __SSDPAlivePacket Failed service_type. May be Interface is down "};
constexpr RoundTexts kByeByeTexts = {
    "__SSDPByeByePacket Failed . May be Interface is down ",
    " __SSDPByeByePacket Failed udn. May be Interface is down ",
    "__SSDPByeByePacket Failed device_type. May be Interface is down ",
    " __SSDPByeByePacket Failed service_type. May be Interface is down "};

// `position` is an index into the list from AnnouncementTargets: 0 root device, 1 UDN, 2 device
// type, 3 and up a service type. A change of that order must be made here too, or the log names
// the wrong target.
const char* FailureText(const RoundTexts& texts, std::size_t position) {
    switch (position) {
        case 0:
            return texts.root;
        case 1:
            return texts.udn;
        case 2:
            return texts.deviceType;
        default:
            return texts.serviceType;
    }
}

// Sends one datagram per NT value of `device` with `sendOne`, stopping at
// the first failure. 1 on success, 0 on failure.
template <typename SendOne>
int Round(const DeviceInfo& device, const RoundTexts& texts, SendOne sendOne) {
    const std::vector<std::string> targets = AnnouncementTargets(device);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (sendOne(targets[i]) != 1) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "%s", FailureText(texts, i));
            return 0;
        }
    }
    return 1;
}

std::vector<std::string> Groups(const std::string& deviceType) {
    const CDDiscoveryManager* manager = CDDiscoveryManager::PeekInstance();
    return AnnouncementGroups(deviceType, manager != nullptr ? manager->GetFileTransferServerType()
                                                             : kDefaultFileTransferServerType);
}

std::string CurrentDate() {
    std::string date;
    utils::Generate_CurrentDate(date);
    return date;
}

}  // namespace

int GetCurrentServerAddresses(std::list<boost::shared_ptr<nl::IpInfo>>& out) {
    std::list<boost::shared_ptr<nl::IpInfo>> configured;
    // On this return `out` is left as the caller passed it.
    if (nl::GetConfiguredTcpPorts(configured) != 0) {
        return 1;
    }
    std::vector<nl::NetInfo> active;
    nl::GetActiveSelectedNetworkInterfaces(&active);
    // The servers open now: the manager drops a server when its interface
    // goes, but keeps its record.
    std::vector<std::pair<std::string, int>> open;
    // Without a manager `open` stays empty, so no configured record can pass the check below.
    if (nl::ServerManager* manager = nl::ServerManager::PeekInstance()) {
        for (const auto& server : manager->GetServers()) {
            // Servers that are not TCP servers are left out, because an HTTP LOCATION cannot point
            // at them.
            if (dynamic_cast<nl::TCPServer*>(server.get()) != nullptr) {
                open.emplace_back(server->GetIP(), server->GetPort());
            }
        }
    }
    for (const auto& record : configured) {
        const bool onActive =
            std::any_of(active.begin(), active.end(), [&](const nl::NetInfo& info) {
                // Address and interface name must both match: an address that has since moved to
                // another interface does not revive the old record.
                return info.ip == record->ip && info.name == record->interface_name;
            });
        const bool isOpen = std::find(open.begin(), open.end(),
                                      std::make_pair(record->ip, record->port)) != open.end();
        // Compares with everything in `out`, including entries the caller put there, not just
        // those added by this call.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& kept) {
            return kept->ip == record->ip && kept->port == record->port;
        });
        if (onActive && isOpen && !seen) {
            out.push_back(record);
        }
    }
    return out.empty() ? 1 : 0;
}

int __SendAlivePacket(const std::string& nt, const std::string& descriptionUrl,
                      const std::string& udn, const int& maxAge, const std::string& deviceType) {
    if (nt.empty()) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Description Url is  Invalid");
        return 0;
    }
    const int maxAgeSeconds = maxAge / 1000;
    const std::string date = CurrentDate();
    const std::vector<std::string> groups = Groups(deviceType);
    std::list<boost::shared_ptr<nl::IpInfo>> servers;
    GetCurrentServerAddresses(servers);
    bool anySent = false;
    for (const auto& server : servers) {
        for (const std::string& group : groups) {
            const std::string message = FormAliveMessage(group, maxAgeSeconds, date, server->ip,
                                                         server->port, descriptionUrl, nt, udn);
            VRX_LOG(CD_DISCOVERY, LEVEL_P, "alive packet: %s", message.c_str());
            const int result = nl::SendMulticastPacket(group, server->ip, message,
                                                       static_cast<int>(message.size()));
            if (result != 0) {
                VRX_LOG(CD_DISCOVERY, LEVEL_E, "SendMulticastPacket failed with error %d", result);
            } else {
                anySent = true;
            }
        }
    }
    // Nothing sent (no server address left, or every send failed) is a
    // failure the caller must hear of.
    return anySent ? 1 : 0;
}

int __SendByeByePacket(const std::string& nt, const std::string& udn, const std::string& address,
                       const std::string& deviceType) {
    (void)address;
    if (nt.empty()) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Description Url is  Invalid");
        return 0;
    }
    const std::string date = CurrentDate();
    bool anySent = false;
    for (const std::string& group : Groups(deviceType)) {
        const std::string message = FormByeByeMessage(group, date, nt, udn);
        VRX_LOG(CD_DISCOVERY, LEVEL_P, "byebye packet: %s", message.c_str());
        const int result = nl::SendMulticastPacket(group, kByeByeInterfaceAddress, message,
                                                   static_cast<int>(message.size()));
        if (result != 0) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "SendMulticastPacket failed with error %d", result);
        } else {
            anySent = true;
        }
    }
    return anySent ? 1 : 0;
}

int __MultiCastAlivePacket(const DeviceInfo& device, const int& maxAge) {
    return Round(device, kAliveTexts, [&](const std::string& nt) {
        return __SendAlivePacket(nt, device.descriptionUrl, device.udn, maxAge, device.deviceType);
    });
}

int __MulticastByeByepacket(const DeviceInfo& device, const std::string& address) {
    return Round(device, kByeByeTexts, [&](const std::string& nt) {
        return __SendByeByePacket(nt, device.udn, address, device.deviceType);
    });
}

int SendAlive(const DeviceInfo& device, const int& maxAge) {
    const int first = __MultiCastAlivePacket(device, maxAge);
    std::this_thread::sleep_for(kAliveRoundPause);
    const int second = __MultiCastAlivePacket(device, maxAge);
    return (first == 0 && second == 0) ? 1 : 0;
}

int SendByeBye(const DeviceInfo& device, const std::string& address) {
    const int first = __MulticastByeByepacket(device, address);
    if (first == 0) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "SendByeBye is failed %d", 1);
    }
    // Runs whatever the first round gave, so a successful first round is still repeated.
    const int second = __MulticastByeByepacket(device, address);
    if (second == 1) {
        return 0;
    }
    VRX_LOG(CD_DISCOVERY, LEVEL_E, "SendByeBye is failed %d", 2);
    // Reached when the second round failed; a first round that succeeded still makes the whole
    // call a success, 0.
    return first == 0 ? 1 : 0;
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
