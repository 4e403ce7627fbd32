#ifndef VRX_DMS_STREAMING_RVFRINGREADER_H
#define VRX_DMS_STREAMING_RVFRINGREADER_H

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "dms_streaming/RvfRingFile.h"
#include "dms_streaming/RvfRingLayout.h"
#include "dms_streaming/RvfStep.h"
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// Waiting policy of a ring reader's open. Default: real sleeps.
struct VRX_API RvfRingReaderHooks {
    // Sleeps `milliseconds`; called without any lock of the reader held.
    std::function<void(int milliseconds)> sleep;
};

// Follows the recorder's ring file block by block: finds the next block
// marked 1 after the one read last, hands out its data, clears its marker
// once it has been read whole, waits through underflow and through the
// recorder's re-creation of the ring (file truncated to 0).
//
// The reader never sleeps while it follows the ring: a step that has to
// wait (the initial fill, an underflow, a re-created ring filling again)
// returns RvfStep::kWait with the time to wait, keeps where it stood, and
// goes on when it is called again (the same call: a wait in the initial
// fill is continued by WaitForInitialBufferLoading, one in a lookup by
// RvfRangeHandling or SeekResponseHandlingRvf). Only OpenRvfFile sleeps
// between its attempts.
//
// Thread safety: the serving side steps the reader while a host thread may
// call OnStopRecording; the reader's state is locked for each step. Hooks
// are called unlocked.
class VRX_API RvfRingReader {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kOpenAttempts = 10;
    static constexpr std::chrono::milliseconds kOpenRetry{300};
    static constexpr std::chrono::milliseconds kInitialFillBudget{10000};
    static constexpr std::chrono::milliseconds kInitialFillStep{30};
    static constexpr int kLookupAttempts = 2000;
    static constexpr std::chrono::milliseconds kLookupStep{20};
    static constexpr std::chrono::microseconds kPacingInterval{67133};

    explicit RvfRingReader(RvfRingReaderHooks hooks = RvfRingReaderHooks());
    RvfRingReader(const RvfRingReader&) = delete;
    RvfRingReader& operator=(const RvfRingReader&) = delete;

    // Opens the ring file, up to 10 attempts 300 ms apart.
    bool OpenRvfFile(const std::string& path);
    // Lets go of the descriptor; marker jobs still pending keep it open
    // until they finish.
    void Close();
    bool IsOpen() const;

    // One look at the initial fill: done once the file reaches past block
    // 2's marker and that marker is 1; else wait 30 ms and call again,
    // within a budget of 10 s for the whole wait. Failed without a
    // descriptor, on a failed size or read, or when the budget is spent.
    RvfStep WaitForInitialBufferLoading();

    // Makes the next block current. Done at once while the current block
    // still has bytes to send; an underflow waits 20 ms per lookup, up to
    // 2000 lookups (restarted by a re-created ring, which waits for its
    // fill first).
    RvfStep RvfRangeHandling();

    // Reads the next piece of the current block (at most `read_size` bytes)
    // into `buffer`: `length` receives the block's bytes still to send
    // before the read, `count` the bytes read. A finished block has its
    // marker cleared on a detached job and the reader moves on; when that
    // finds the ring re-created, the piece is held (in `buffer`, which the
    // caller leaves as it is) until the new ring is filled, and the call
    // that ends the wait hands it out. On failure the descriptor is closed
    // and kFailed returned; the caller ends the session.
    RvfStep SeekResponseHandlingRvf(char* buffer, long long read_size, long long& length,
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
    // Time still to wait so that pieces are handed out at most one per
    // 67.133 ms, counted from the last StartPacingInterval; whole
    // milliseconds rounded toward zero, 0 when no wait is due.
    std::chrono::milliseconds PacingDelay() const;

    // Offsets, for inspection.
    long long read_offset() const;
    long long last_block_offset() const;
    long long candidate_offset() const;

  private:
    using Lock = std::unique_lock<std::mutex>;
    // What a step left to come back to.
    enum class Pending {
        kNone,
        kFill,             // an initial fill
        kLookup,           // the next block, after an underflow
        kRefillForLookup,  // a re-created ring, found while looking up
        kRefillForPiece,   // a re-created ring, found after a piece: it is held
    };
    enum class Move { kMoved, kRestarted, kRefilling, kFailed };

    // Mutex_ held by every member below.
    RvfStep FillStepLocked();
    RvfStep StartFillLocked();
    RvfStep RangeStepLocked();
    RvfStep LookupLocked();
    Move MoveToNextLocked();
    // The re-created ring is filled: reading restarts at block 0.
    void RefilledLocked();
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
    Pending pending_ = Pending::kNone;                   // guarded by mutex_
    std::chrono::milliseconds fill_spent_{0};            // guarded by mutex_
    int lookup_attempt_ = 0;                             // guarded by mutex_
    long long held_length_ = 0;                          // guarded by mutex_
    long long held_count_ = 0;                           // guarded by mutex_
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
