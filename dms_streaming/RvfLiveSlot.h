#ifndef VRX_DMS_STREAMING_RVFLIVESLOT_H
#define VRX_DMS_STREAMING_RVFLIVESLOT_H

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dms_streaming/RvfSessionListener.h"
#include "dms_streaming/StreamingServerInterface.h"
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// The one live-recording session: taken by the request that streams
// "livestream.avi", released when that session ends, and free again (the
// host told "closed") two seconds later, so that a player reconnecting at
// once finds the recording still claimed. A stop frees the slot at once and
// cancels a pending closing notice. The notice waits on the slot's own
// worker thread, started on first use and joined by Shutdown (or the
// destructor); every wait of it is bounded.
//
// One lock, mutex_, held briefly; the host's listener is called outside
// it, one notice at a time, and may call back into the slot (ask whether a
// session exists, change its listener). The live session itself is called
// under the lock (recording notices), so it cannot be replaced meanwhile;
// it never calls back into the slot.
class VRX_API RvfLiveSlot {
  public:
    using SessionPtr = boost::shared_ptr<StreamingServerInterface>;

    static constexpr std::chrono::milliseconds kClosedNoticeDelay{2000};

    // `delay` is kClosedNoticeDelay but in tests.
    explicit RvfLiveSlot(std::chrono::milliseconds delay = kClosedNoticeDelay) : delay_(delay) {}
    ~RvfLiveSlot();  // Shutdown
    RvfLiveSlot(const RvfLiveSlot&) = delete;
    RvfLiveSlot& operator=(const RvfLiveSlot&) = delete;

    // True from Take until the closing notice (or a stop).
    bool Exists();
    // Claims the slot for `session`; false when it is taken. The host hears
    // "created" from NotifyCreated.
    bool Take(SessionPtr const& session);
    void NotifyCreated();
    // `session` has ended: when it holds the slot, the host hears "closed"
    // kClosedNoticeDelay later, unless a stop comes first. True when it did.
    bool Release(SessionPtr const& session);
    // The service stops: frees the slot at once; a pending notice is
    // dropped.
    void Reset();
    // Reset, forgets the listener and ends the worker (unless called from
    // it, from within a notice).
    void Shutdown();

    // Not owned; null allowed. Waits for a notice in progress on another
    // thread: the caller may delete the old listener once this returns.
    void SetListener(RvfSessionListener* listener);

    void OnStartRecording();
    void OnStopRecording();

  private:
    using Clock = std::chrono::steady_clock;

    void RunNotices();
    // Frees the slot and drops a pending notice; mutex_ held.
    void FreeLocked(SessionPtr& released);
    // Calls the live session's recording notice under mutex_.
    void WithSession(void (StreamingServerInterface::*notice)());
    // Calls the listener outside the lock; `lock` is held on entry and exit.
    void Notify(std::unique_lock<std::mutex>& lock, bool created);

    const std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable changed_;         // any change below
    SessionPtr session_;                      // mutex_
    bool exists_ = false;                     // mutex_
    unsigned run_ = 0;                        // mutex_; bumped by stops
    RvfSessionListener* listener_ = nullptr;  // mutex_
    bool notice_pending_ = false;             // mutex_
    unsigned notice_run_ = 0;                 // mutex_
    Clock::time_point notice_at_;             // mutex_
    int notices_running_ = 0;                 // mutex_; nested calls of one thread
    std::thread::id notifying_;               // mutex_; the thread calling the listener
    bool quit_ = false;                       // mutex_
    std::thread worker_;                      // started under mutex_, joined outside it
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
