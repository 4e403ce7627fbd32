#ifndef VRX_DMS_STREAMING_RVFSESSIONLISTENER_H
#define VRX_DMS_STREAMING_RVFSESSIONLISTENER_H

#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// The host's side of the live-recording stream: told when its session
// starts and, two seconds after it ends, that it ended.
class VRX_API RvfSessionListener {
  public:
    virtual ~RvfSessionListener() {}
    virtual void OnRvfSessionCreated() = 0;
    virtual void OnRvfSessionClosed() = 0;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
