#include "utils/Timer.h"

#include <climits>
#include <mutex>

#include <boost/asio/deadline_timer.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include "utils/Log.h"
#include "utils/Singleton.h"
#include "utils/ThreadStack.h"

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

Timer::Timer()
    : last_id_(0),
      work_(boost::asio::make_work_guard(io_service_)),
      terminating_(false),
      orphaned_(false) {
    // Not under mutex_: GetInstance holds the singleton's mutex here, and a
    // callback takes the two in the other order. Run reads thread_ only
    // after a callback ran, and the instance reached Start through the
    // singleton's release of the pointer, which orders this assignment
    // before that read.
    thread_ = boost::thread(StackAttributes(kLibraryThreadStack), boost::bind(&Timer::Run, this));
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

void Timer::Run() {
    io_service_.run();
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
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (terminating_) {
        return 0;
    }
    int const id = NextId();
    boost::shared_ptr<TimerHandler> handler =
        boost::make_shared<TimerHandler>(*this, io_service_, id, milliseconds, callback, data);
    handlers_.push_back(handler);
    handler->StartTimer();
    return id;
}

std::size_t Timer::Pending() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return handlers_.size();
}

void Timer::Cancel(int id, void** data) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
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
    std::lock_guard<std::recursive_mutex> lock(mutex_);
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
