#ifndef VRX_NETWORK_LAYER_NETCHANGELISTENER_H
#define VRX_NETWORK_LAYER_NETCHANGELISTENER_H

#include <mutex>
#include <string>

#include "network_layer/NetworkEventListener.h"
#include "network_layer/NicEvent.h"

namespace vrx_upnp {
namespace network_layer {

// One registration of a NetworkEventListener (not owned). Once
// ResetEventListener() has returned, the listener is never called again and
// no call of it is still running on another thread.
class NetChangeListener {
  public:
    NetChangeListener(int id, NetworkEventListener* listener) : id_(id), listener_(listener) {}
    NetChangeListener(const NetChangeListener&) = delete;
    NetChangeListener& operator=(const NetChangeListener&) = delete;

    int GetID() const { return id_; }
    // Calls the listener unless the registration was withdrawn.
    void InvokeListenerCallback(std::string& name, NicEvent event);
    // Withdraws the registration; waits for a running callback to finish
    // unless it is the calling thread's own.
    void ResetEventListener();

  private:
    const int id_;
    NetworkEventListener* listener_;  // guarded by mutex_
    std::recursive_mutex mutex_;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
