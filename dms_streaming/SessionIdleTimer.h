#ifndef VRX_DMS_STREAMING_SESSIONIDLETIMER_H
#define VRX_DMS_STREAMING_SESSIONIDLETIMER_H

#include <functional>
#include <memory>

namespace mediasharedevice {
namespace dms_streaming {

// Ends a session that made no progress for a while. Restart moves the
// deadline; when it passes, `expire` runs on the timer service's thread
// under its lock, so it must only hand the ending on (the registry queues
// it for its idle worker) and take no media lock. `expire` may outlive the
// timer and its owner.
//
// A session restarts the deadline with every piece it sends, so the one
// timer of the service stays armed and is only moved on when it fires
// early: progress costs no call into the timer service and no wake of its
// thread. A shorter limit than the armed one re-arms at once.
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

    struct State;

  private:
    std::function<void()> expire_;
    // Shared with the pending timer; replaced after a Cancel or an expiry.
    std::shared_ptr<State> state_;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
