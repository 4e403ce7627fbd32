#ifndef VRX_DMS_STREAMING_RVFSESSIONBINDING_H
#define VRX_DMS_STREAMING_RVFSESSIONBINDING_H

#include "dms_streaming/RvfLiveStream.h"

namespace mediasharedevice {
namespace dms_streaming {

// The live stream's control for a session of the streaming server: the
// session is "still wanted" while it is registered; an idle session is
// removed from the registry and its connection closed, so the client sees
// the stream end.
RvfSessionControl MakeRvfSessionControl(int server_id, int session_id);

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
