#ifndef VRX_DMS_STREAMING_RVFSTEP_H
#define VRX_DMS_STREAMING_RVFSTEP_H

#include <chrono>
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// The outcome of one step of the live stream: done, failed, or "not yet":
// the caller comes back after `wait` (the step keeps where it stood), so
// that nothing sleeps on the thread that serves the connection.
struct VRX_API RvfStep {
    enum Outcome { kDone, kWait, kFailed };

    Outcome outcome = kDone;
    std::chrono::milliseconds wait{0};

    static RvfStep Done() { return RvfStep{kDone, std::chrono::milliseconds(0)}; }
    static RvfStep Failed() { return RvfStep{kFailed, std::chrono::milliseconds(0)}; }
    static RvfStep WaitFor(std::chrono::milliseconds delay) { return RvfStep{kWait, delay}; }
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
