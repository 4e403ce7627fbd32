#include "cd_discovery/CDNetworkStateListener.h"

#include <mutex>

#include "cd_discovery/CDDiscoveryManager.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "utils/Log.h"
#include "utils/Singleton.h"

namespace vrx_upnp {
namespace cd_discovery {

namespace nl = network_layer;
using vrx_utils::log::CD_DISCOVERY;
using vrx_utils::log::LEVEL_E;

CDNetworkStateListener* CDNetworkStateListener::GetInstance() {
    return utils::Singleton<CDNetworkStateListener>::Get();
}

void CDNetworkStateListener::Terminate() {
    utils::Singleton<CDNetworkStateListener>::Destroy();
}

void CDNetworkStateListener::OnNetworkChanged(std::string& interfaceName, nl::NicEvent event) {
    if (event != nl::NIC_ADDED && event != nl::NIC_IPCHANGED) {
        return;
    }
    nl::NetInfo info;
    if (nl::GetNetworkInterface(interfaceName, info) != 0) {
        return;
    }
    // Without a netmask no sender is on the interface's subnet: every
    // search arriving on it is dropped.
    if (info.netmask.empty()) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E,
                "interface %s has no netmask: searches on it are not answered",
                interfaceName.c_str());
    }
    CDDiscoveryManager* manager = CDDiscoveryManager::PeekInstance();
    if (manager != nullptr) {
        manager->ByeByeALiveAll(info.ip);
    }
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
