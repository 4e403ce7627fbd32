#include "utils/Timer.h"

#include <climits>

#include <boost/asio/deadline_timer.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include "utils/Log.h"

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::UTILS;

namespace vrx_upnp {
namespace utils {

// One started timer. A pending wait holds a shared pointer to it, so it
// outlives its removal from the service's list until the wait completes.
// Every member except the ids is touched only under the service lock.
class TimerHandler : public boost::enable_shared_from_this<TimerHandler> {
  public:
    TimerHandler(Timer& owner, boost::asio::io_context& io_service, int const& id,
                 int const& milliseconds, TimerCallback callback, void* data)
        : owner_(owner),
          id_(id),
          data_(data),
          callback_(callback),
          milliseconds_(milliseconds < 0 ? 0 : milliseconds),
          timer_(io_service),
          pending_(false) {}

    void StartTimer() {
        if (pending_) {
            timer_.cancel();
        }
        timer_.expires_from_now(boost::posix_time::milliseconds(milliseconds_));
        pending_ = true;
        timer_.async_wait(boost::bind(&TimerHandler::OnTimerExpiry, shared_from_this(), id_,
                                      boost::placeholders::_1));
    }

    void CancelTimer() {
        if (pending_) {
            timer_.cancel();
            pending_ = false;
        }
        data_ = nullptr;
    }

    // The owner, not the current instance: after a restart a new service
    // hands out the same ids again, and a late completion of the old one
    // must not fire the new one's timer.
    void OnTimerExpiry(int const& id, boost::system::error_code const& error) {
        if (error == boost::asio::error::operation_aborted) {
            return;
        }
        owner_.TimerExpired(id);
    }

    int Id() const { return id_; }
    void* Data() const { return data_; }
    TimerCallback Callback() const { return callback_; }
    void MarkFired() { pending_ = false; }

  private:
    Timer& owner_;
    int const id_;
    void* data_;
    TimerCallback const callback_;
    int const milliseconds_;
    boost::asio::deadline_timer timer_;
    bool pending_;
};

std::atomic<Timer*> Timer::instance_{nullptr};
std::mutex Timer::timer_mutex_;

Timer::Timer()
    : last_id_(0),
      work_(boost::asio::make_work_guard(io_service_)),
      terminating_(false),
      orphaned_(false) {
    // Not under mutex_: GetInstance holds timer_mutex_ here, and a callback
    // takes the two in the other order. __Run reads thread_ only after a
    // callback ran, and the instance reached Start through the release of
    // instance_, which orders this assignment before that read.
    thread_ = boost::thread(boost::bind(&Timer::__Run, this));
}

Timer::~Timer() = default;

void Timer::InitializeManager() {
    GetInstance();
}

Timer* Timer::GetInstance() {
    Timer* timer = instance_.load(std::memory_order_acquire);
    if (timer != nullptr) {
        return timer;
    }
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timer = instance_.load(std::memory_order_relaxed);
    if (timer == nullptr) {
        timer = new Timer();
        instance_.store(timer, std::memory_order_release);
    }
    return timer;
}

void Timer::TerminateManager() {
    // timer_mutex_ is held only for the hand-over. Holding it while waiting
    // for the service lock would deadlock against a running callback that
    // calls GetInstance or TerminateManager.
    Timer* timer = nullptr;
    {
        std::lock_guard<std::mutex> lock(timer_mutex_);
        timer = instance_.exchange(nullptr, std::memory_order_acq_rel);
    }
    if (timer == nullptr) {
        return;
    }
    if (timer->__Shutdown()) {
        // Inside a callback: the thread cannot join itself and the object is
        // still in use up the stack; __Run deletes it once the loop ends.
        return;
    }
    timer->thread_.join();
    delete timer;
}

bool Timer::__Shutdown() {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    terminating_ = true;
    for (auto const& handler : handlers_) {
        handler->CancelTimer();
    }
    handlers_.clear();
    last_id_ = 0;
    // No stop(): the aborted waits still drain, releasing their handlers
    // while the io_context lives; a wait that had already completed finds an
    // empty list. Then run() returns for lack of work.
    work_.reset();
    bool const on_timer_thread = boost::this_thread::get_id() == thread_.get_id();
    orphaned_ = on_timer_thread;
    return on_timer_thread;
}

void Timer::__Run() {
    io_service_.run();
    bool orphaned = false;
    {
        boost::recursive_mutex::scoped_lock lock(mutex_);
        orphaned = orphaned_;
        if (orphaned) {
            thread_.detach();
        }
    }
    if (orphaned) {
        delete this;
    }
}

int Timer::__NextId() {
    // Wrap instead of overflowing; skip ids that are still pending so an id
    // names one live timer only.
    for (;;) {
        last_id_ = last_id_ == INT_MAX ? 1 : last_id_ + 1;
        bool in_use = false;
        for (auto const& handler : handlers_) {
            if (handler->Id() == last_id_) {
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
    boost::recursive_mutex::scoped_lock lock(mutex_);
    if (terminating_) {
        return 0;
    }
    int const id = __NextId();
    boost::shared_ptr<TimerHandler> handler =
        boost::make_shared<TimerHandler>(*this, io_service_, id, milliseconds, callback, data);
    handlers_.push_back(handler);
    handler->StartTimer();
    return id;
}

void Timer::Cancel(int id, void** data) {
    boost::recursive_mutex::scoped_lock lock(mutex_);
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if ((*it)->Id() != id) {
            continue;
        }
        if (data != nullptr) {
            *data = (*it)->Data();
        }
        (*it)->CancelTimer();
        handlers_.erase(it);
        return;
    }
}

void Timer::TimerExpired(int id) {
    // The lock stays held during the callback: that is what lets Cancel on
    // another thread promise the callback will not run after it returns.
    boost::recursive_mutex::scoped_lock lock(mutex_);
    boost::shared_ptr<TimerHandler> handler;
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if ((*it)->Id() == id) {
            handler = *it;
            handlers_.erase(it);
            break;
        }
    }
    if (!handler) {
        return;
    }
    handler->MarkFired();
    TimerCallback const callback = handler->Callback();
    if (callback == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "timer_callback is NULL..!!");
        return;
    }
    callback(id, handler->Data());
}

}  // namespace utils
}  // namespace vrx_upnp
