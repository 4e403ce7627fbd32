#include "cd_discovery/CDDiscoveryApi.h"

#include "cd_discovery/CDDiscoveryManager.h"
#include "cd_discovery/DiscoveryResult.h"
#include "cd_discovery/SSDPMessages.h"
#include "network_layer/NetworkLayerApi.h"

namespace vrx_upnp {
namespace cd_discovery {

int Initialize() {
    return CDDiscoveryManager::GetInstance()->Initialize();
}

int Terminate() {
    CDDiscoveryManager* manager = CDDiscoveryManager::PeekInstance();
    if (manager == nullptr) {
        return kDiscoveryOk;
    }
    const int result = manager->DestroyDiscoveryManager();
    CDDiscoveryManager::Terminate();
    return result;
}

int RegisterDevice(const std::string& devicePath, const std::string& descriptionUrl,
                   RegisteredDeviceInfo& out) {
    return CDDiscoveryManager::GetInstance()->RegisterDevice(devicePath, descriptionUrl, out);
}

int UnRegisterDevice(const int& handlerId) {
    return CDDiscoveryManager::GetInstance()->UnRegisterDevice(handlerId);
}

int StartDevice(const std::string& udn) {
    return CDDiscoveryManager::GetInstance()->StartDevice(udn);
}

int StopDevice(const std::string& udn) {
    return CDDiscoveryManager::GetInstance()->StopDevice(udn);
}

int SendAlive(const int& handlerId) {
    return CDDiscoveryManager::GetInstance()->AliveAll(handlerId);
}

int SetFriendlyName(const int& handlerId, const std::string& friendlyName,
                    const std::string& devicePath) {
    return CDDiscoveryManager::GetInstance()->SetFriendlyName(handlerId, friendlyName, devicePath);
}

int GetFriendlyName(const int& handlerId, std::string& friendlyName) {
    return CDDiscoveryManager::GetInstance()->GetFriendlyName(handlerId, friendlyName);
}

int SetUserAgent(const int& handlerId, const std::string& agent) {
    return CDDiscoveryManager::GetInstance()->SetUserAgent(handlerId, agent);
}

int SetFileTransferServerType(const std::string& urn) {
    return CDDiscoveryManager::GetInstance()->SetFileTransferServerType(urn);
}

int ConfigureSecondGroup(const int& port, const bool& enable) {
    namespace nl = network_layer;
    if (enable) {
        return nl::ConfigureMulticastServer(kSsdpSecondGroup, port, true);
    }
    // The layer removes multicast servers by port, both groups at once, and
    // keeps the groups' records (so a later interface event would reopen
    // both). Removing the port's whole configuration and opening the SSDP
    // group again leaves exactly one SSDP receiver per interface.
    const int removed = nl::ConfigureTCPServer(port, false);
    if (removed != 0) {
        return removed;
    }
    return nl::ConfigureUPnPMulticastServer(port, true);
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
