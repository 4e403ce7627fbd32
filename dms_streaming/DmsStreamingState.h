#ifndef VRX_DMS_STREAMING_DMSSTREAMINGSTATE_H
#define VRX_DMS_STREAMING_DMSSTREAMINGSTATE_H

#include "dms_streaming/DmsStreamingApi.h"

// The host tables the plain-function interface holds, for its listeners.

namespace mediasharedevice {
namespace dms_streaming {

// The request table, or null.
DmsHttpRequestCallbacks* CurrentRequestTable();
// The live-recording table while a listener is set, else null.
DmsRvfSessionCallbacks* CurrentRvfTable();

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
