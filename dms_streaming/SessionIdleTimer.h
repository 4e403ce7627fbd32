#ifndef VRX_DMS_STREAMING_SESSIONIDLETIMER_H
#define VRX_DMS_STREAMING_SESSIONIDLETIMER_H

#include <functional>
#include <memory>

#include "dms_streaming/IdleSweep.h"

namespace mediasharedevice {
namespace dms_streaming {

// Ends a session that made no progress for a while. Restart moves the
// deadline; when it passes, `expire` runs once on the idle sweep's thread
// (IdleSweep), which it must not hold up: it only hands the ending on (the
// registry queues it for its idle worker). `expire` may outlive the timer
// and its owner.
//
// A session restarts the deadline with every piece it sends: a later
// deadline is one atomic store (no lock, no system call, no wake). A
// shorter limit than the one watched wakes the sweep at once.
//
// Restart, Cancel and the destructor come from one thread at a time (the
// serving thread, or the owner's destructor).
class SessionIdleTimer {
  public:
    explicit SessionIdleTimer(std::function<void()> expire);
    ~SessionIdleTimer();  // Cancel
    SessionIdleTimer(const SessionIdleTimer&) = delete;
    SessionIdleTimer& operator=(const SessionIdleTimer&) = delete;

    void Restart(int limit_ms);
    void Cancel();

  private:
    std::function<void()> expire_;
    // Watched by the sweep; replaced after a Cancel or an expiry.
    IdleSweep::Handle entry_;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
