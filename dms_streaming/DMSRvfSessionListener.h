#ifndef VRX_DMS_STREAMING_DMSRVFSESSIONLISTENER_H
#define VRX_DMS_STREAMING_DMSRVFSESSIONLISTENER_H

#include "dms_streaming/RvfSessionListener.h"

namespace mediasharedevice {
namespace dms_streaming {

// Turns the live-recording notices into calls of the host's table, while
// one is set.
class DMSRvfSessionListener : public RvfSessionListener {
  public:
    void OnRvfSessionCreated() override;
    void OnRvfSessionClosed() override;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
