#ifndef VRX_CD_CONTROL_CALLBACKEXECUTOR_H
#define VRX_CD_CONTROL_CALLBACKEXECUTOR_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/thread/thread.hpp>

namespace vrx_upnp {
namespace cd_control {

// A few threads of eventing's own on which the application's subscription
// callbacks run. The timer thread and the network layer's dispatch threads
// only hand a call-out over, so a callback that blocks (a synchronous
// send, a slow look-up) stops no timer and no request; it holds one of
// these threads until it returns.
class CallbackExecutor {
  public:
    static constexpr std::size_t kThreads = 2;
    // Call-outs waiting for a thread; one more is refused (and logged).
    static constexpr std::size_t kMaxQueuedTasks = 512;

    // Throws std::system_error when a thread cannot be started.
    explicit CallbackExecutor(std::size_t threads = kThreads);
    ~CallbackExecutor();
    CallbackExecutor(const CallbackExecutor&) = delete;
    CallbackExecutor& operator=(const CallbackExecutor&) = delete;

    // Runs `task` on one of the threads, in posting order. False when
    // stopped or full (the task is dropped).
    bool Post(std::function<void()> task);
    // Drops the waiting tasks and waits for the running ones, except on one
    // of its own threads (that one ends when its task returns).
    void Stop();

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;  // guarded by mutex
        bool stopped = false;                     // guarded by mutex
    };
    static void Run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;  // shared with the threads, which may outlive us
    std::mutex threads_mutex_;
    std::vector<boost::thread> threads_;  // guarded by threads_mutex_
};

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
