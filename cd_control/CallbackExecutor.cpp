/*
 * Runs posted closures on a small set of threads that sleep on one condition variable and take
 * work from one bounded queue. Post fills the queue and Run empties it, both through a State block
 * held by shared_ptr, so a thread can finish after the executor is gone. Stop is final: nothing
 * clears the stopped flag, so later posts are refused.
 */
#include "cd_control/CallbackExecutor.h"

#include <utility>

#include "utils/Log.h"
#include "utils/ThreadStack.h"

namespace vrx_upnp {
namespace cd_control {

using vrx_utils::log::CD_CONTROL;
using vrx_utils::log::LEVEL_E;

constexpr std::size_t CallbackExecutor::kThreads;
constexpr std::size_t CallbackExecutor::kMaxQueuedTasks;

CallbackExecutor::CallbackExecutor(std::size_t threads) : state_(std::make_shared<State>()) {
    try {
        for (std::size_t i = 0; i < threads; ++i) {
            threads_.push_back(
                utils::StartThread(utils::kCallbackThreadStack, [state = state_] { Run(state); }));
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the threads already started
        // are stopped and joined here.
        Stop();
        throw;
    }
}

CallbackExecutor::~CallbackExecutor() {
    Stop();
}

bool CallbackExecutor::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->stopped && state_->tasks.size() < kMaxQueuedTasks) {
            state_->tasks.push_back(std::move(task));
            state_->wake.notify_one();
            return true;
        }
    }
    VRX_LOG(CD_CONTROL, LEVEL_E, "Subscription call-out dropped");
    return false;
}

void CallbackExecutor::Stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopped = true;
        dropped.swap(state_->tasks);
        state_->wake.notify_all();
    }
    dropped.clear();  // outside the lock: a task may own the last reference to our owner
    std::vector<boost::thread> threads;
    {
        // Swapped out so that threads_mutex_ is not held during the joins and a repeated call
        // finds nothing to join.
        std::lock_guard<std::mutex> lock(threads_mutex_);
        threads.swap(threads_);
    }
    for (boost::thread& thread : threads) {
        // A thread cannot join itself; this happens when a task calls Stop, directly or by
        // destroying the executor.
        if (thread.get_id() == boost::this_thread::get_id()) {
            thread.detach();  // it ends once the task calling us returns
        } else {
            thread.join();
        }
    }
}

void CallbackExecutor::Run(std::shared_ptr<State> state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopped || !state->tasks.empty(); });
            if (state->stopped) {
                return;
            }
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "Subscription callback threw");
        }
        // Captures are released with the lock free, since their destructors may lead to Stop,
        // which takes it.
        task = nullptr;
    }
}

}  // namespace cd_control
}  // namespace vrx_upnp
