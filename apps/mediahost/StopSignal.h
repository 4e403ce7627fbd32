#ifndef VRX_APPS_MEDIAHOST_STOPSIGNAL_H
#define VRX_APPS_MEDIAHOST_STOPSIGNAL_H

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "apps/mediahost/catalog/MediaIndex.h"

namespace mediahost {

// Takes the stop signals on a thread of its own with sigwait(2), so that a
// stop is honoured at any time: it interrupts the index (a first index
// may run for minutes) and wakes Wait. The signals must be blocked in
// every thread, before any is started.
class StopSignal {
  public:
    explicit StopSignal(const sigset_t& signals) : signals_(signals) {}
    ~StopSignal();  // Join

    // `index` outlives Join.
    void Start(MediaIndex* index);
    bool Arrived();
    void Wait();
    // Ends the thread, with a signal of our own if none came.
    void Join();

  private:
    const sigset_t signals_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    int number_ = 0;  // guarded by mutex_; the signal, 0 while none came
};

}  // namespace mediahost

#endif
