#ifndef VRX_NETWORK_LAYER_SERVERNOTIFY_H
#define VRX_NETWORK_LAYER_SERVERNOTIFY_H

#include <string>

#include "network_layer/Notify.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace network_layer {

// A listening server on one interface, driven by the server manager.
class VRX_API ServerNotify : public Notify {
  public:
    // Opens the socket on `port` or, when busy (TCP, UDP), on the next free
    // port above it; `port` then holds the bound port. 0 on success.
    virtual int Start(int& port) = 0;
    virtual std::string GetIP() = 0;
    virtual std::string GetInterfaceName() = 0;
    virtual int GetPort() = 0;
    // Closes the socket; pending operations end with operation_aborted.
    virtual int Stop() = 0;
    // Drops the server's hold on itself once its I/O threads have ended.
    virtual void Reset() = 0;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
