#ifndef VRX_DMS_STREAMING_IDLESWEEP_H
#define VRX_DMS_STREAMING_IDLESWEEP_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <boost/thread/thread.hpp>

#include "utils/Singleton.h"

namespace mediasharedevice {
namespace dms_streaming {

// The deadlines of every idle limit in the process, watched by one thread
// of its own. A session moves its deadline on with each piece it sends: a
// later deadline is one atomic store, with no lock, no system call and no
// wake of the watcher, which looks again when the earliest deadline it
// knew of passes (a Cancel wakes nothing either, and a watch that ends
// before the watcher has looked leaves it waiting for that deadline, so
// that short exchanges in a row do not wake it one by one). The thread
// starts with the first watch and sleeps while nothing is watched; Stop
// ends it (the media service's shutdown), and a later watch starts it
// again.
//
// `expire` runs once on the watcher's thread, outside every lock here,
// when its deadline has passed; it may run just after a Cancel that raced
// it, so it must hold what it needs.
class IdleSweep {
  public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        explicit Entry(std::function<void()> fn) : expire(std::move(fn)) {}
        const std::function<void()> expire;
        std::atomic<Clock::rep> deadline{0};                // ticks of Clock
        std::atomic<bool> watched{false};                   // written under the sweep's mutex
        std::list<std::shared_ptr<Entry>>::iterator where;  // the sweep's mutex
    };
    using Handle = std::shared_ptr<Entry>;

    static IdleSweep& Instance();

    // Watches `entry` until `deadline`. False when no watcher thread can
    // run (nothing will expire).
    bool Watch(const Handle& entry, Clock::time_point deadline);
    // Moves a watched entry's deadline; false when it is no longer watched
    // (it expired or was cancelled).
    bool Move(const Handle& entry, Clock::time_point deadline);
    void Cancel(const Handle& entry);
    // Ends the watcher thread (joined, unless called from an expiry); what
    // is still watched waits for the next Watch to start a new one.
    void Stop();

  private:
    friend class vrx_upnp::utils::Singleton<IdleSweep>;
    IdleSweep() = default;
    ~IdleSweep() = default;

    void Run(unsigned generation);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Handle> entries_;  // mutex_
    Clock::time_point wake_;     // mutex_; when the watcher looks next
    bool running_ = false;       // mutex_
    unsigned generation_ = 0;    // mutex_; a watcher of an older one ends
    boost::thread thread_;       // mutex_
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
