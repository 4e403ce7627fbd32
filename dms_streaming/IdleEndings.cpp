#include "dms_streaming/IdleEndings.h"

#include <system_error>

#include "utils/ThreadStack.h"

namespace mediasharedevice {
namespace dms_streaming {

IdleEndings::~IdleEndings() {
    Shutdown();
}

void IdleEndings::Post(std::function<void()> ending) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!worker_.joinable()) {
        try {
            worker_ = vrx_upnp::utils::StartThread(vrx_upnp::utils::kCallbackThreadStack,
                                                   [this] { Run(); });
        } catch (const std::system_error&) {
            // Out of threads: the session stays until its client goes, as
            // without an idle limit.
            return;
        }
    }
    queue_.push_back(std::move(ending));
    changed_.notify_all();
}

void IdleEndings::Shutdown() {
    boost::thread worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!worker_.joinable() || worker_.get_id() == boost::this_thread::get_id()) {
            return;
        }
        quit_ = true;
        worker.swap(worker_);
        changed_.notify_all();
    }
    worker.join();
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = false;
}

void IdleEndings::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;
        }
        std::function<void()> ending = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        ending();
        // Destroys what the ending captured while mutex_ is still free, so a destructor may call
        // Post.
        ending = nullptr;
        lock.lock();
    }
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
