/*
 * Turns a network event into a re-announcement: it filters by event kind, reads the interface's
 * current address and passes that to the discovery manager.
 */
#include "cd_discovery/CDNetworkStateListener.h"

#include <mutex>

#include "cd_discovery/CDDiscoveryManager.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "utils/Singleton.h"

namespace vrx_upnp {
namespace cd_discovery {

namespace nl = network_layer;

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
    // The event carries only a name, so the address is looked up; if that fails, nothing is
    // announced.
    if (nl::GetNetworkInterface(interfaceName, info) != 0) {
        return;
    }
    // Peeking means an event arriving while no manager exists is dropped instead of creating one.
    CDDiscoveryManager* manager = CDDiscoveryManager::PeekInstance();
    if (manager != nullptr) {
        manager->ByeByeALiveAll(info.ip);
    }
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
