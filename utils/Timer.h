#ifndef VRX_UTILS_TIMER_H
#define VRX_UTILS_TIMER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "utils/Export.h"
#include "utils/Singleton.h"
#include "utils/VRXUncopyable.h"

namespace vrx_upnp {
namespace utils {

class TimerTestPeer;

// Called once on the timer thread with the id returned by Start and the
// user pointer given to it.
typedef void (*TimerCallback)(int id, void* data);

// Process-wide one-shot timers. Every wait and every callback runs on one
// timer thread, so callbacks never overlap; a long callback delays the
// others. The thread sleeps until the earliest deadline (steady clock), and
// without a timeout while none is pending: an idle process is not woken.
//
// Contract:
// - A callback runs at most once, never for a cancelled timer, and never on
//   the thread that called Start (Start(0, ...) included).
// - The service lock is recursive and held while a callback runs: a callback
//   may call Start, Cancel and TerminateManager. Cancel from another thread
//   waits for a running callback to return; once Cancel returns, the
//   callback of that id will not run.
// - TerminateManager cancels pending timers without calling them. From any
//   thread other than the timer thread it returns only after the timer
//   thread has ended; from inside a callback it returns at once and the
//   old service winds down on its own thread after the callback returns.
// - A Timer* from GetInstance is valid until TerminateManager; callers must
//   not race Start or Cancel against TerminateManager with such a pointer.
class VRX_API Timer : private VRXUncopyable {
  public:
    // Creates the service if there is none (same as GetInstance).
    static void InitializeManager();
    // Destroys the service; harmless when there is none. The next
    // GetInstance starts a fresh one with ids from 1 again.
    static void TerminateManager();
    // Creates the service on first use. Throws boost::thread_resource_error
    // when the timer thread cannot be created.
    static Timer* GetInstance();

    // Starts a one-shot timer of `milliseconds` (negative counts as 0) and
    // returns its id: ids start at 1 and are unique among live timers. After
    // INT_MAX the counter wraps to 1, skipping ids still pending. Returns 0,
    // and starts nothing, on a service that is being terminated.
    int Start(int milliseconds, TimerCallback callback, void* data);

    // Stops timer `id` if it is still pending; `*data` (when data is not
    // null) then receives its user pointer so the caller can release it.
    // Unknown, fired or already cancelled ids are ignored and leave `*data`
    // unchanged.
    void Cancel(int id, void** data);

    // The timers started and neither fired nor cancelled. The service has
    // no timer of its own.
    std::size_t Pending();

  private:
    friend class Singleton<Timer>;
    friend class TimerTestPeer;

    using Clock = std::chrono::steady_clock;
    struct Due {
        int id;
        void* data;
        TimerCallback callback;
        Clock::time_point due;
    };

    Timer();
    ~Timer() override;

    // Cancels every timer and lets the thread end; true if the caller is
    // the timer thread itself.
    bool Shutdown();
    void Run();
    int NextId();

    int last_id_;  // guarded by mutex_
    std::recursive_mutex mutex_;
    // Held once by the timer thread while it waits (never inside a callback).
    std::condition_variable_any changed_;
    boost::thread thread_;
    std::list<Due> timers_;  // guarded by mutex_; in start order
    bool terminating_;       // guarded by mutex_
    bool orphaned_;          // guarded by mutex_

    // An orphaned service (terminated from its own callback) owns itself
    // until its thread ends.
    boost::shared_ptr<Timer> self_;  // guarded by mutex_
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
