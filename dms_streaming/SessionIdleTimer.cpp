#include "dms_streaming/SessionIdleTimer.h"

#include <boost/thread/exceptions.hpp>
#include <chrono>
#include <mutex>

#include "utils/Timer.h"

namespace mediasharedevice {
namespace dms_streaming {

using Clock = std::chrono::steady_clock;
using vrx_upnp::utils::Timer;

// One arming of the idle timer, from the first Restart to its expiry or
// Cancel.
struct SessionIdleTimer::State {
    explicit State(std::function<void()> fn) : expire(std::move(fn)) {}

    const std::function<void()> expire;
    std::mutex mutex;
    Clock::time_point deadline;  // mutex; moved on by Restart
    Clock::time_point due;       // mutex; when the pending timer fires
    Timer* service = nullptr;    // mutex; the service the timer runs on
    int id = 0;                  // mutex; 0 until known
    bool pending = false;        // mutex; a timer holds a Holder
    bool cancelled = false;      // mutex
};

namespace {

// The timer's user pointer: a reference to the state, owned by the pending
// timer and handed on when it is moved.
using Holder = std::shared_ptr<SessionIdleTimer::State>;

Timer* TimerService() {
    try {
        return Timer::GetInstance();
    } catch (const boost::thread_resource_error&) {
        return nullptr;
    }
}

int RemainingMs(Clock::time_point deadline, Clock::time_point now) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(left) + 1;  // never early by a rounding
}

void OnIdleTimerExpiry(int, void* data) {
    auto* holder = static_cast<Holder*>(data);
    Holder state = *holder;  // alive to the end, whatever the owner does
    bool fire = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        const Clock::time_point now = Clock::now();
        if (!state->cancelled && now < state->deadline) {
            // Progress since it was armed: wait for the rest. Start is
            // allowed from a callback; the service is the one running us.
            state->due = state->deadline;
            int id = state->service->Start(RemainingMs(state->deadline, now), &OnIdleTimerExpiry,
                                           holder);
            if (id != 0) {
                state->id = id;
                return;
            }
        }
        state->pending = false;
        fire = !state->cancelled && now >= state->deadline;
    }
    delete holder;
    if (fire && state->expire) {
        // Under the timer service's lock: `expire` only hands the ending on
        // (see SessionControl::expire_session).
        state->expire();
    }
}

}  // namespace

SessionIdleTimer::SessionIdleTimer(std::function<void()> expire) : expire_(std::move(expire)) {}

SessionIdleTimer::~SessionIdleTimer() {
    Cancel();
}

void SessionIdleTimer::Restart(int limit_ms) {
    if (limit_ms < 0) {
        limit_ms = 0;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    if (state_) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->pending && !state_->cancelled && deadline >= state_->due) {
            state_->deadline = deadline;
            return;
        }
    }
    Cancel();
    Timer* timers = TimerService();
    if (timers == nullptr) {
        return;
    }
    auto state = std::make_shared<State>(expire_);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->deadline = deadline;
        state->due = deadline;
        state->service = timers;
        state->pending = true;
    }
    auto* holder = new Holder(state);
    // Not under the state's lock: the service's lock comes first (its
    // callback takes the state's).
    int id = timers->Start(limit_ms, &OnIdleTimerExpiry, holder);
    if (id == 0) {
        // The timer service is shutting down: nothing will fire.
        delete holder;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->pending && state->id == 0) {
            state->id = id;  // unless it already fired and moved on
        }
    }
    state_ = std::move(state);
}

void SessionIdleTimer::Cancel() {
    if (!state_) {
        return;
    }
    std::shared_ptr<State> state = std::move(state_);
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->pending) {
            return;
        }
        // A callback about to run sees this and lets go of its holder.
        state->cancelled = true;
        id = state->id;
    }
    Timer* timers = TimerService();
    void* data = nullptr;
    if (timers != nullptr && id != 0) {
        timers->Cancel(id, &data);
    }
    // Null when the timer has fired: its callback released the holder.
    delete static_cast<Holder*>(data);
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
