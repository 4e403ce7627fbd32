#ifndef VRX_CD_DISCOVERY_CDNETWORKSTATELISTENER_H
#define VRX_CD_DISCOVERY_CDNETWORKSTATELISTENER_H

#include <mutex>
#include <string>

#include "network_layer/NetworkEventListener.h"
#include "utils/Singleton.h"

namespace vrx_upnp {
namespace cd_discovery {

// Re-announces the devices when a selected interface comes up or gets a
// new address: byebye, then alive 200 ms later on the current addresses.
class CDNetworkStateListener : public network_layer::NetworkEventListener {
  public:
    static CDNetworkStateListener* GetInstance();
    static void Terminate();

    void OnNetworkChanged(std::string& interfaceName, network_layer::NicEvent event) override;

  private:
    friend class utils::Singleton<CDNetworkStateListener>;
    CDNetworkStateListener() = default;
};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
