/*
 * Waits for a stop signal on its own thread, interrupts the index and then publishes the signal
 * number for Arrived and Wait.
 */
#include "apps/mediahost/StopSignal.h"

#include <pthread.h>

namespace mediahost {

StopSignal::~StopSignal() {
    Join();
}

void StopSignal::Start(MediaIndex* index) {
    thread_ = std::thread([this, index] {
        int number = 0;
        if (sigwait(&signals_, &number) != 0) {
            // A failed sigwait counts as a stop, so that Wait cannot block forever.
            number = SIGTERM;
        }
        index->Interrupt();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            number_ = number;
        }
        arrived_.notify_all();
    });
}

bool StopSignal::Arrived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return number_ != 0;
}

void StopSignal::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a signal that came before this call and spurious wakeups.
    arrived_.wait(lock, [this] { return number_ != 0; });
}

void StopSignal::Join() {
    if (!thread_.joinable()) {
        return;
    }
    if (!Arrived()) {
        // Directed at the thread, which takes it in sigwait.
        pthread_kill(thread_.native_handle(), SIGTERM);
    }
    thread_.join();
}

}  // namespace mediahost
