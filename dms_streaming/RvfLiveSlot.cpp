/*
 * Keeps the claim on the live recording and tells the host when it begins and ends. Release drops
 * the session but leaves exists_ set, and the worker clears it and sends the closing notice once
 * the delay has passed. A stop takes the shorter way through FreeLocked, which empties the slot
 * without a notice. All waits share changed_, so each waiter tests its own condition again after
 * waking.
 */
#include "dms_streaming/RvfLiveSlot.h"

#include <system_error>

#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;

constexpr std::chrono::milliseconds RvfLiveSlot::kClosedNoticeDelay;

RvfLiveSlot::~RvfLiveSlot() {
    Shutdown();
}

bool RvfLiveSlot::Exists() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exists_;
}

bool RvfLiveSlot::Take(SessionPtr const& session) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tests exists_ and not session_: after Release the session is gone, yet the slot stays
    // claimed until the notice is due.
    if (exists_) {
        return false;
    }
    exists_ = true;
    session_ = session;
    return true;
}

void RvfLiveSlot::NotifyCreated() {
    std::unique_lock<std::mutex> lock(mutex_);
    Notify(lock, true);
}

bool RvfLiveSlot::Release(SessionPtr const& session) {
    SessionPtr released;  // destroyed after the lock
    std::unique_lock<std::mutex> lock(mutex_);
    // The null test keeps a null argument from matching an empty slot. A second Release of the
    // same session, or one for a session that never got the slot, ends here and leaves the pending
    // notice alone.
    if (!session_ || session_ != session) {
        return false;
    }
    released.swap(session_);
    VRX_LOG(ADAPTATION, LEVEL_D, "RVF Session Closed");
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread(&RvfLiveSlot::RunNotices, this);
        } catch (const std::system_error&) {
            // No thread for the delay: free the slot now rather than never.
            VRX_LOG(ADAPTATION, LEVEL_E, "RVF notice thread failed");
            exists_ = false;
            Notify(lock, false);
            return true;
        }
    }
    // With the default delay, a session released at 10.0 s gives a notice due at 12.0 s, and Take
    // is refused until then.
    notice_pending_ = true;
    notice_run_ = run_;
    notice_at_ = Clock::now() + delay_;
    changed_.notify_all();
    return true;
}

void RvfLiveSlot::Reset() {
    SessionPtr released;  // destroyed after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    FreeLocked(released);
}

void RvfLiveSlot::FreeLocked(SessionPtr& released) {
    exists_ = false;
    ++run_;
    notice_pending_ = false;
    released.swap(session_);
    changed_.notify_all();
}

void RvfLiveSlot::Shutdown() {
    std::thread worker;
    {
        SessionPtr released;
        std::lock_guard<std::mutex> lock(mutex_);
        FreeLocked(released);
        // The listeners die with the host's interface objects; a new
        // instance must not call the old ones.
        listener_ = nullptr;
        // A thread cannot join itself, so a Shutdown from within a notice leaves the worker
        // running. Otherwise the thread is moved out and joined below without mutex_, which the
        // worker needs to see quit_ and leave its loop.
        if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
            quit_ = true;
            worker.swap(worker_);
        }
    }
    if (worker.joinable()) {
        changed_.notify_all();
        worker.join();
        std::lock_guard<std::mutex> lock(mutex_);
        // Lowered again so that a worker started by a later Release does not end at once.
        quit_ = false;
    }
}

void RvfLiveSlot::SetListener(RvfSessionListener* listener) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The notifying thread is let through, because a listener that changes itself from its own
    // callback would otherwise wait for that callback to end.
    changed_.wait(
        lock, [this] { return notices_running_ == 0 || notifying_ == std::this_thread::get_id(); });
    listener_ = listener;
}

void RvfLiveSlot::OnStartRecording() {
    WithSession(&StreamingServerInterface::OnStartRecording);
}

void RvfLiveSlot::OnStopRecording() {
    WithSession(&StreamingServerInterface::OnStopRecording);
}

void RvfLiveSlot::WithSession(void (StreamingServerInterface::*notice)()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_) {
        VRX_LOG(ADAPTATION, LEVEL_D, "RVF session not found");
        return;
    }
    (session_.get()->*notice)();
}

void RvfLiveSlot::RunNotices() {
    std::unique_lock<std::mutex> lock(mutex_);
    // One step per turn: sleep until something is pending, sleep until it is due, then deliver.
    // Starting over after each wake covers spurious wakes, a cancelled notice and a changed due
    // time.
    while (!quit_) {
        if (!notice_pending_) {
            changed_.wait(lock);
            continue;
        }
        if (Clock::now() < notice_at_) {
            changed_.wait_until(lock, notice_at_);
            continue;
        }
        notice_pending_ = false;
        if (notice_run_ != run_) {
            // Stopped meanwhile: the slot may hold a session of a new run,
            // and the host has let go of the old one.
            continue;
        }
        // Cleared before the call, so a host that asks Exists from the closing callback gets
        // false.
        exists_ = false;
        Notify(lock, false);
    }
}

void RvfLiveSlot::Notify(std::unique_lock<std::mutex>& lock, bool created) {
    const std::thread::id self = std::this_thread::get_id();
    // One notice at a time; a notice may lead to another on its own thread.
    changed_.wait(lock, [&] { return notices_running_ == 0 || notifying_ == self; });
    // Read after the wait, since SetListener may have replaced the listener meanwhile.
    RvfSessionListener* listener = listener_;
    if (listener == nullptr) {
        return;
    }
    ++notices_running_;
    notifying_ = self;
    lock.unlock();
    if (created) {
        VRX_LOG(ADAPTATION, LEVEL_D, "RVF session created.");
        listener->OnRvfSessionCreated();
    } else {
        VRX_LOG(ADAPTATION, LEVEL_D, "Notifying RvfSessionClosed...");
        listener->OnRvfSessionClosed();
    }
    lock.lock();
    // A nested notice on the same thread takes the count from 1 to 2 and back to 1, which keeps
    // other threads waiting. Only the outer one reaches 0, gives up the turn and wakes them.
    if (--notices_running_ == 0) {
        notifying_ = std::thread::id();
        changed_.notify_all();
    }
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
