#ifndef VRX_APPS_MEDIAHOST_PROBESERVER_H
#define VRX_APPS_MEDIAHOST_PROBESERVER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "apps/mediahost/catalog/ProbeMessage.h"

namespace mediahost {

// The probe helper's loop: reads ProbeMessage requests from one file
// descriptor, answers each on another, in order, until its input ends or
// stays quiet for kIdleExit. While more requests wait, answers are held
// and written together, so the host wakes once for several; a watcher
// thread writes what is held once it is kHoldTime old, so that a file
// FFmpeg hangs on costs the host no answer made before it.
class ProbeServer {
  public:
    // The host stops an idle helper after ProbeHelperPool::kIdleTime; this
    // is for a host that can no longer do so (stopped, not ended).
    static constexpr std::chrono::seconds kIdleExit{60};

    // Exit codes of the helper program.
    static constexpr int kDone = 0;      // input ended or idle
    static constexpr int kBadInput = 2;  // a malformed request
    static constexpr int kWriteFailed = 3;

    // Far below the host's answer time, and long enough to span a batch.
    static constexpr std::chrono::milliseconds kHoldTime{20};
    // Answers held at most, in bytes: one embedded picture is written at once.
    static constexpr size_t kMaxHeldBytes = 256 * 1024;

    ProbeServer(int in, int out) : in_(in), out_(out) {}
    int Run();

    // The answer to one request body (pure but for FFmpeg's file reads).
    static std::string Answer(const ProbeMessage::Fields& request);

  private:
    using Clock = std::chrono::steady_clock;
    bool WriteAll(const std::string& data) const;
    // Holds `answer`, and writes what is held unless `more` requests wait
    // and it is below kMaxHeldBytes; false once a write failed.
    bool Answered(const std::string& answer, bool more);
    // Writes what is held; callers hold mutex_.
    void FlushLocked();
    // The watcher: writes held answers once kHoldTime old.
    void Watch();

    int in_;
    int out_;
    std::mutex mutex_;                 // writes to out_ are made under it
    std::condition_variable changed_;  // held_, stopping_
    std::string held_;                 // guarded by mutex_
    Clock::time_point held_since_;     // guarded by mutex_
    bool write_failed_ = false;        // guarded by mutex_
    bool stopping_ = false;            // guarded by mutex_
};

}  // namespace mediahost

#endif
