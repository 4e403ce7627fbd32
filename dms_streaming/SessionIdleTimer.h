#ifndef VRX_DMS_STREAMING_SESSIONIDLETIMER_H
#define VRX_DMS_STREAMING_SESSIONIDLETIMER_H

#include <functional>

namespace mediasharedevice {
namespace dms_streaming {

// Ends a session that made no progress for a while: each Restart arms one
// one-shot timer of the timer service (replacing the one before); when it
// fires, `expire` runs on the timer thread under the timer service's lock,
// so it must only hand the ending on (the registry queues it for its idle
// worker) and take no media lock. `expire` may outlive the timer and its
// owner.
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
    int timer_id_ = -1;
    bool active_ = false;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
