#ifndef VRX_DMS_STREAMING_RVFRINGREADER_H
#define VRX_DMS_STREAMING_RVFRINGREADER_H

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "dms_streaming/RvfRingFile.h"
#include "dms_streaming/RvfRingLayout.h"

namespace mediasharedevice {
namespace dms_streaming {

// Waiting policy of a ring reader. Defaults: real sleeps, always wanted.
struct RvfRingReaderHooks {
    // Sleeps `milliseconds`; called without any lock of the reader held.
    std::function<void(int milliseconds)> sleep;
    // False once the session that reads has been stopped: waits give up.
    std::function<bool()> still_wanted;
};

// Follows the recorder's ring file block by block: finds the next block
// marked 1 after the one read last, hands out its data, clears its marker
// once it has been read whole, waits through underflow and through the
// recorder's re-creation of the ring (file truncated to 0).
//
// Thread safety: the serving thread produces pieces while a host thread may
// call OnStopRecording; the reader's state is locked for each step and the
// lock is released across every sleep. Hooks are called unlocked.
class RvfRingReader {
  public:
    static constexpr int kOpenAttempts = 10;
    static constexpr int kOpenRetryMs = 300;
    static constexpr int kInitialFillBudgetMs = 10000;
    static constexpr int kInitialFillStepMs = 30;
    static constexpr int kLookupAttempts = 2000;
    static constexpr int kLookupStepMs = 20;
    static constexpr long long kPacingIntervalUs = 67133;

    explicit RvfRingReader(RvfRingReaderHooks hooks = RvfRingReaderHooks());
    RvfRingReader(const RvfRingReader&) = delete;
    RvfRingReader& operator=(const RvfRingReader&) = delete;

    // Opens the ring file, up to 10 attempts 300 ms apart.
    bool OpenRvfFile(const std::string& path);
    // Lets go of the descriptor; marker jobs still pending keep it open
    // until they finish.
    void Close();
    bool IsOpen() const;

    // Waits (10 s budget in 30 ms steps) until the file reaches past block
    // 2's marker and that marker is 1. False without a descriptor, on a
    // failed size or read, when the budget is spent or the session is no
    // longer wanted.
    bool WaitForInitialBufferLoading();

    // Makes the next block current, waiting through underflow (up to 2000
    // lookups 20 ms apart, restarted by a re-created ring). True at once
    // while the current block still has bytes to send.
    bool RvfRangeHandling();

    // Steps the read offset to the next block: 0 moved; 1 the ring was
    // re-created and refilled, reading restarts at block 0; -1 failure.
    int MoveToNextRvfOffset();

    // Reads the next piece of the current block (at most `read_size` bytes)
    // into `buffer`: `length` receives the block's bytes still to send
    // before the read, `count` the bytes read. A finished block has its
    // marker cleared on a detached job and the reader moves on. On failure
    // the descriptor is closed and false returned; the caller ends the
    // session.
    bool SeekResponseHandlingRvf(char* buffer, long long read_size, long long& length,
                                 long long& count);

    // Writes four zero bytes at `offset` and flushes them.
    void InvalidateRvfFile(long long offset);

    // Zeroes every block marker of the file and restarts reading at block 0.
    bool ClearRvfBuffer();

    // The recorder stopped: the ring is cleared and the next piece waits
    // for a new initial fill.
    void OnStopRecording();

    bool buffer_loaded() const;
    void set_buffer_loaded(bool loaded);

    // Starts the pacing interval: the piece just read is being handed out.
    void StartPacingInterval();
    // Milliseconds still to wait so that pieces are handed out at most one
    // per 67.133 ms, counted from the last StartPacingInterval; rounded
    // toward zero, 0 when no wait is due.
    int PacingDelayMs() const;

    // Offsets, for inspection.
    long long read_offset() const;
    long long last_block_offset() const;
    long long candidate_offset() const;

  private:
    using Lock = std::unique_lock<std::mutex>;
    using Clock = std::chrono::steady_clock;

    void SleepUnlocked(Lock& lock, int milliseconds);
    bool StillWantedUnlocked(Lock& lock);
    bool WaitForInitialBufferLoadingLocked(Lock& lock);
    bool RangeHandlingLocked(Lock& lock);
    int MoveToNextLocked(Lock& lock);
    bool ClearLocked();

    RvfRingReaderHooks hooks_;
    mutable std::mutex mutex_;
    RvfRingFilePtr file_;                                // guarded by mutex_
    long long read_offset_ = 0;                          // guarded by mutex_
    long long candidate_offset_ = 0;                     // guarded by mutex_
    long long last_block_offset_ = kRvfLastBlockOffset;  // guarded by mutex_
    long long remaining_length_ = 0;                     // guarded by mutex_
    long long range_start_ = 0;                          // guarded by mutex_
    long long range_end_ = 0;                            // guarded by mutex_
    bool buffer_loaded_ = false;                         // guarded by mutex_
    Clock::time_point pace_start_;                       // guarded by mutex_
    bool paced_ = false;                                 // guarded by mutex_
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
