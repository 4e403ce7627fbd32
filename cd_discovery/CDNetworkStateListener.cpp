#include "cd_discovery/CDNetworkStateListener.h"

#include "cd_discovery/CDDiscoveryManager.h"
#include "network_layer/NetworkInterfaceApi.h"

namespace vrx_upnp {
namespace cd_discovery {

namespace nl = network_layer;

CDNetworkStateListener* CDNetworkStateListener::instance_ = nullptr;
std::mutex CDNetworkStateListener::instance_mutex_;

CDNetworkStateListener* CDNetworkStateListener::GetInstance() {
    std::lock_guard<std::mutex> lock(instance_mutex_);
    if (instance_ == nullptr) {
        instance_ = new CDNetworkStateListener();
    }
    return instance_;
}

void CDNetworkStateListener::Terminate() {
    std::lock_guard<std::mutex> lock(instance_mutex_);
    delete instance_;
    instance_ = nullptr;
}

void CDNetworkStateListener::OnNetworkChanged(std::string& interfaceName, nl::NicEvent event) {
    if (event != nl::NIC_ADDED && event != nl::NIC_IPCHANGED) {
        return;
    }
    nl::NetInfo info;
    if (nl::GetNetworkInterface(interfaceName, info) != 0) {
        return;
    }
    CDDiscoveryManager* manager = CDDiscoveryManager::PeekInstance();
    if (manager != nullptr) {
        manager->ByeByeALiveAll(info.ip);
    }
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
