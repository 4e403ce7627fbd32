#ifndef VRX_NETWORK_LAYER_NOTIFY_H
#define VRX_NETWORK_LAYER_NOTIFY_H

#include "utils/Export.h"

namespace vrx_upnp {
namespace network_layer {

// Owner of sessions: told when one of them has finished.
class VRX_API Notify {
  public:
    virtual ~Notify() = default;
    // May be called on any thread, also from inside the session's own
    // completion handlers; must not block on them.
    virtual void SessionCompleted(const int& sessionId) = 0;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
