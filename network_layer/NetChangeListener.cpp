#include "network_layer/NetChangeListener.h"

#include <mutex>

namespace vrx_upnp {
namespace network_layer {

// The lock is held across the callback on purpose: withdrawal must wait for
// a running callback, so the listener may be destroyed right after it. It is
// recursive so that a listener can withdraw itself from its own callback.
void NetChangeListener::InvokeListenerCallback(std::string& name, NicEvent event) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (listener_ != nullptr) {
        listener_->OnNetworkChanged(name, event);
    }
}

void NetChangeListener::ResetEventListener() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    listener_ = nullptr;
}

}  // namespace network_layer
}  // namespace vrx_upnp
