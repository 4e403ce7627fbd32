#include "utils/Timer.h"

#include <climits>
#include <mutex>

#include <boost/bind/bind.hpp>

#include "utils/Log.h"
#include "utils/Singleton.h"
#include "utils/ThreadStack.h"

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::UTILS;

namespace vrx_upnp {
namespace utils {

Timer::Timer() : last_id_(0), terminating_(false), orphaned_(false) {
    // Not under mutex_: GetInstance holds the singleton's mutex here, and a
    // callback takes the two in the other order. Run reads thread_ only
    // after a callback ran, and the instance reached Start through the
    // singleton's release of the pointer, which orders this assignment
    // before that read.
    thread_ = boost::thread(StackAttributes(kCallbackThreadStack), boost::bind(&Timer::Run, this));
}

Timer::~Timer() = default;

void Timer::InitializeManager() {
    GetInstance();
}

Timer* Timer::GetInstance() {
    return Singleton<Timer>::Get();
}

void Timer::TerminateManager() {
    // Released first, so the singleton's mutex is not held while waiting for
    // the service lock: a running callback may call GetInstance or
    // TerminateManager.
    boost::shared_ptr<Timer> timer = Singleton<Timer>::Release();
    if (!timer) {
        return;
    }
    if (timer->Shutdown()) {
        // Inside a callback: the thread cannot join itself and the object is
        // still in use up the stack; it keeps itself until Run ends.
        std::lock_guard<std::recursive_mutex> lock(timer->mutex_);
        timer->self_ = timer;
        return;
    }
    timer->thread_.join();
}

bool Timer::Shutdown() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    terminating_ = true;
    timers_.clear();
    last_id_ = 0;
    changed_.notify_all();
    bool const on_timer_thread = boost::this_thread::get_id() == thread_.get_id();
    orphaned_ = on_timer_thread;
    return on_timer_thread;
}

void Timer::Run() {
    {
        // Held once here, so each wait releases it; a callback runs with it
        // held, which is what lets Cancel on another thread promise that the
        // callback will not run after it returns.
        std::unique_lock<std::recursive_mutex> lock(mutex_);
        while (!terminating_) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (next == timers_.end() || it->due < next->due) {
                    next = it;  // the first of equal deadlines: start order
                }
            }
            if (next == timers_.end()) {
                changed_.wait(lock);
                continue;
            }
            if (Clock::now() < next->due) {
                const Clock::time_point due = next->due;  // the entry may go while waiting
                changed_.wait_until(lock, due);
                continue;
            }
            const Due fired = *next;
            timers_.erase(next);
            if (fired.callback == nullptr) {
                VRX_LOG(UTILS, LEVEL_E, "timer_callback is NULL..!!");
                continue;
            }
            fired.callback(fired.id, fired.data);
        }
    }
    boost::shared_ptr<Timer> self;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (orphaned_) {
            thread_.detach();
            self.swap(self_);
        }
    }
    // The last owner of an orphaned service: it is destroyed here.
    self.reset();
}

int Timer::NextId() {
    // Wrap instead of overflowing; skip ids that are still pending so an id
    // names one live timer only.
    for (;;) {
        last_id_ = last_id_ == INT_MAX ? 1 : last_id_ + 1;
        bool in_use = false;
        for (const Due& timer : timers_) {
            if (timer.id == last_id_) {
                in_use = true;
                break;
            }
        }
        if (!in_use) {
            return last_id_;
        }
    }
}

int Timer::Start(int milliseconds, TimerCallback callback, void* data) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (terminating_) {
        return 0;
    }
    int const id = NextId();
    const Clock::time_point due =
        Clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    bool earliest = true;
    for (const Due& timer : timers_) {
        earliest = earliest && due < timer.due;
    }
    timers_.push_back(Due{id, data, callback, due});
    // A later deadline than one already waited for needs no wake.
    if (earliest) {
        changed_.notify_all();
    }
    return id;
}

std::size_t Timer::Pending() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return timers_.size();
}

void Timer::Cancel(int id, void** data) {
    // No wake: the thread finds nothing due at the cancelled deadline and
    // waits on for the next.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->id != id) {
            continue;
        }
        if (data != nullptr) {
            *data = it->data;
        }
        timers_.erase(it);
        return;
    }
}

}  // namespace utils
}  // namespace vrx_upnp
