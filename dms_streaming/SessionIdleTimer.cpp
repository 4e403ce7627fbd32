#include "dms_streaming/SessionIdleTimer.h"

#include <boost/thread/exceptions.hpp>
#include <memory>

#include "utils/Timer.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

using vrx_upnp::utils::Timer;

// The timer's user pointer: owned by the pending timer, released by whoever
// ends it (the callback, or the Cancel that gets it back).
struct IdleRecord {
    std::function<void()> expire;
};

Timer* TimerService() {
    try {
        return Timer::GetInstance();
    } catch (const boost::thread_resource_error&) {
        return nullptr;
    }
}

void OnIdleTimerExpiry(int, void* data) {
    std::unique_ptr<IdleRecord> owned(static_cast<IdleRecord*>(data));
    if (!owned || !owned->expire) {
        return;
    }
    // Runs under the timer service's lock: `expire` only hands the ending
    // on (see SessionControl::expire_session).
    owned->expire();
}

}  // namespace

SessionIdleTimer::SessionIdleTimer(std::function<void()> expire) : expire_(std::move(expire)) {}

SessionIdleTimer::~SessionIdleTimer() {
    Cancel();
}

void SessionIdleTimer::Restart(int limit_ms) {
    Timer* timers = TimerService();
    if (timers == nullptr) {
        return;
    }
    Cancel();
    auto* record = new IdleRecord{expire_};
    active_ = true;
    timer_id_ = timers->Start(limit_ms, &OnIdleTimerExpiry, record);
    if (timer_id_ == 0) {
        // The timer service is shutting down: nothing will fire.
        delete record;
        active_ = false;
        timer_id_ = -1;
    }
}

void SessionIdleTimer::Cancel() {
    if (!active_) {
        return;
    }
    active_ = false;
    Timer* timers = TimerService();
    void* data = nullptr;
    if (timers != nullptr) {
        timers->Cancel(timer_id_, &data);
    }
    // Null when the timer has fired: its callback released the record.
    delete static_cast<IdleRecord*>(data);
    timer_id_ = -1;
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
