#ifndef VRX_STREAMING_CALLBACKMARK_H
#define VRX_STREAMING_CALLBACKMARK_H

#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// Marks the scope of an application callback on a pool thread, so that the
// pool deals no new connection to a context whose thread a callback holds
// (IoContextPool::Next). Does nothing off the pool's threads.
class VRX_API CallbackMark {
  public:
    CallbackMark();
    ~CallbackMark();
    CallbackMark(const CallbackMark&) = delete;
    CallbackMark& operator=(const CallbackMark&) = delete;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
