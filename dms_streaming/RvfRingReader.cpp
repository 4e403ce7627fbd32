/*
 * Streams a recorder's ring file by polling block markers through a shared RvfRingFile.
 * SeekResponseHandlingRvf drives it: a lookup picks the block after the last one found, the read
 * copies one piece, and a finished block has its marker cleared before the offset steps on. The
 * offsets, the bytes left and the file pointer live under one mutex, and methods ending in Locked
 * expect it held. Since waits release that mutex, the code after a wait tests the file again.
 * OpenRvfFile has to succeed before anything can be read.
 */
#include "dms_streaming/RvfRingReader.h"

#include <algorithm>
#include <thread>

#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

constexpr int kModule = vrx_utils::log::ADAPTATION;

void RealSleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

// Fills in missing hooks here, so the wait loops can call both without testing them; calling an
// empty std::function throws.
RvfRingReader::RvfRingReader(RvfRingReaderHooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.sleep) {
        hooks_.sleep = RealSleep;
    }
    if (!hooks_.still_wanted) {
        hooks_.still_wanted = [] { return true; };
    }
}

// Opens without holding the mutex, so other threads are not held up by the retries. Each failed
// attempt is followed by a sleep, the last one too: total failure takes 10 x 300 = 3000 ms of
// sleeping. Offsets and the bytes left of a current block are not reset here.
bool RvfRingReader::OpenRvfFile(const std::string& path) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        RvfRingFilePtr file = RvfRingFile::Open(path);
        if (file) {
            {
                Lock lock(mutex_);
                file_ = file;
            }
            VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "RVF file opened.");
            return true;
        }
        hooks_.sleep(kOpenRetryMs);
    }
    return false;
}

void RvfRingReader::Close() {
    RvfRingFilePtr released;
    Lock lock(mutex_);
    // Leaves file_ null, which is how a wait running on another thread learns of the close once it
    // has the lock back.
    released.swap(file_);
    // `released` goes after the lock: the last owner closes the descriptor.
}

bool RvfRingReader::IsOpen() const {
    Lock lock(mutex_);
    return static_cast<bool>(file_);
}

// Needs `lock` held and returns with it held. Guarded members may have changed meanwhile, so
// callers must not rely on values read before the call.
void RvfRingReader::SleepUnlocked(Lock& lock, int milliseconds) {
    lock.unlock();
    hooks_.sleep(milliseconds);
    lock.lock();
}

// Asks the hook with the mutex released, so a hook that takes locks of its own cannot deadlock
// against this one.
bool RvfRingReader::StillWantedUnlocked(Lock& lock) {
    lock.unlock();
    bool wanted = hooks_.still_wanted();
    lock.lock();
    return wanted;
}

bool RvfRingReader::WaitForInitialBufferLoading() {
    Lock lock(mutex_);
    return WaitForInitialBufferLoadingLocked(lock);
}

bool RvfRingReader::WaitForInitialBufferLoadingLocked(Lock& lock) {
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "Waiting for buffer to be loaded..");
    if (!file_) {
        return false;
    }
    // Counts only the sleeps, not the time spent in file calls. The budget ends after 334 steps
    // (334 x 30 = 10020 ms); if growth uses 200 of them, 134 remain for the marker. If growth uses
    // them all, the marker is not read and the result is false.
    int spent = 0;
    long long size = 0;
    if (!file_->Size(size)) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "File size read error");
        return false;
    }
    // One budget covers both the growth of the file and the marker.
    while (size < kRvfInitialFillMinSize && spent < kInitialFillBudgetMs) {
        SleepUnlocked(lock, kInitialFillStepMs);
        spent += kInitialFillStepMs;
        // The hook goes first because it also drops the lock; file_ is tested last, under the same
        // hold of the lock as the Size call below.
        if (!StillWantedUnlocked(lock) || !file_) {
            return false;
        }
        if (!file_->Size(size)) {
            VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "File size read error");
            return false;
        }
    }
    while (spent < kInitialFillBudgetMs) {
        std::uint32_t marker = 0;
        if (!file_->ReadU32(kRvfInitialFillMarkerOffset, marker)) {
            VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "File read error.");
            return false;
        }
        if (marker == kRvfMarkerFilled) {
            VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "Buffer has been loaded.");
            return true;
        }
        SleepUnlocked(lock, kInitialFillStepMs);
        spent += kInitialFillStepMs;
        if (!StillWantedUnlocked(lock) || !file_) {
            return false;
        }
    }
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "Buffer failed to be loaded.");
    return false;
}

bool RvfRingReader::RvfRangeHandling() {
    Lock lock(mutex_);
    return RangeHandlingLocked(lock);
}

bool RvfRingReader::RangeHandlingLocked(Lock& lock) {
    if (!file_) {
        return false;
    }
    // A partly sent block stays current: no marker is read again until its last byte has been
    // handed out.
    if (remaining_length_ >= 1) {
        return true;
    }
    int attempt = 0;
    while (attempt < kLookupAttempts) {
        if (!file_) {
            return false;
        }
        long long expected = (last_block_offset_ + kRvfBlockSize) % kRvfRingSize;
        long long size = 0;
        if (file_->Size(size) && size > 0 && expected >= size) {
            // A ring shorter than 90 blocks wraps where the file ends, as
            // the read offset does; otherwise the two never meet again.
            expected = 0;
        }
        // A block is accepted only when the read offset is the one right after the last block
        // found. On a mismatch no marker is read; the step below realigns the two offsets.
        if (read_offset_ == expected) {
            candidate_offset_ = read_offset_;
            std::uint32_t marker = 0;
            if (!file_->ReadU32(candidate_offset_, marker)) {
                return false;
            }
            if (marker == kRvfMarkerFilled) {
                std::uint32_t length = 0;
                if (!file_->ReadU32(candidate_offset_ + kRvfLengthOffset, length)) {
                    return false;
                }
                if (length > kRvfMaxDataLength) {
                    // A length past the block would send the following
                    // blocks' headers as media; keep to the block.
                    VRX_LOG(kModule, vrx_utils::log::LEVEL_E,
                            "RVF block %lld declares %u bytes, more than a block holds",
                            candidate_offset_ / kRvfBlockSize, length);
                    length = static_cast<std::uint32_t>(kRvfMaxDataLength);
                }
                // Recorded when the block is found, not when it is finished. With block 3 current,
                // both offsets stand at 3; finishing it moves the read offset to 4, which is what
                // the next lookup expects.
                last_block_offset_ = candidate_offset_;
                remaining_length_ = length;
                range_start_ = candidate_offset_ + kRvfDataOffset;
                range_end_ = candidate_offset_ + kRvfDataOffset + length - 1;
                return true;
            }
            VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "RVF buffer underflow at index: %lld",
                    candidate_offset_ / kRvfBlockSize);
        }
        SleepUnlocked(lock, kLookupStepMs);
        if (!StillWantedUnlocked(lock)) {
            return false;
        }
        // Going back to the last block before stepping makes every retry look at the same block:
        // with block 4 read last, each pass lands on 5 again instead of drifting on to 6 and 7.
        read_offset_ = last_block_offset_;
        int moved = MoveToNextLocked(lock);
        if (moved < 0) {
            return false;
        }
        // A re-created ring earns a full new set of lookups; a plain step uses one up.
        attempt = (moved == 1) ? 0 : attempt + 1;
    }
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D,
            "RvfRangeHandling(): no valid data found after 10 secondds.");
    return false;
}

int RvfRingReader::MoveToNextRvfOffset() {
    Lock lock(mutex_);
    return MoveToNextLocked(lock);
}

// Returning 0 says only that the offset moved, not that the block there is filled. In a file of 50
// blocks, stepping from block 49 gives 50, which is at the file's end, so reading wraps to 0.
int RvfRingReader::MoveToNextLocked(Lock& lock) {
    read_offset_ = (read_offset_ + kRvfBlockSize) % kRvfRingSize;
    long long size = 0;
    if (!file_ || !file_->Size(size)) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "file size read error");
        return -1;
    }
    if (size != 0) {
        if (read_offset_ >= size) {
            read_offset_ = 0;
        }
        return 0;
    }
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "RVF buffer is being recreated.");
    // Comes before the wait for the refill, so that marker jobs queued for the old ring are kept
    // apart from the new one.
    file_->NewGeneration();
    last_block_offset_ = kRvfLastBlockOffset;
    // Other threads can run during the wait below and must see the buffer as not loaded; the flag
    // turns true only after the refill succeeded.
    buffer_loaded_ = false;
    if (!WaitForInitialBufferLoadingLocked(lock)) {
        return -1;
    }
    read_offset_ = 0;
    buffer_loaded_ = true;
    return 1;
}

// With 5000 bytes left and a `read_size` of 2000, three calls give `length` 5000, 3000, 1000 and
// `count` 2000, 2000, 1000. A block declaring 0 bytes succeeds with `count` 0 and is passed over,
// so a zero count is not the end of the stream.
bool RvfRingReader::SeekResponseHandlingRvf(char* buffer, long long read_size, long long& length,
                                            long long& count) {
    Lock lock(mutex_);
    count = 0;
    length = 0;
    if (!RangeHandlingLocked(lock)) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "RvfRangeHandling failed!");
        file_.reset();
        return false;
    }
    length = remaining_length_;
    long long wanted = std::min(remaining_length_, read_size);
    // The lookup returned true with the lock held since its last test of file_, so the pointer is
    // valid here. A short read is fine: the next call continues where it stopped.
    long long got = file_->Read(range_start_, buffer, wanted);
    // Nothing read while bytes are due means the file shrank under us.
    if (got < 0 || (got == 0 && wanted > 0)) {
        file_.reset();
        VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "Invalid read byte count.");
        return false;
    }
    count = got;
    remaining_length_ -= count;
    range_start_ += count;
    if (remaining_length_ > 0) {
        return true;
    }
    // Must precede the move, which may start a new generation of the ring; this marker belongs to
    // the old one.
    file_->ClearMarkerDetached(candidate_offset_);
    if (MoveToNextLocked(lock) < 0) {
        file_.reset();
        VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "MoveToNextRvfOffset failed!");
        return false;
    }
    return true;
}

void RvfRingReader::InvalidateRvfFile(long long offset) {
    RvfRingFilePtr file;
    {
        Lock lock(mutex_);
        // The copy keeps the file alive if Close runs meanwhile, and the write happens without the
        // mutex.
        file = file_;
    }
    if (file) {
        file->ClearMarker(offset);
    }
}

bool RvfRingReader::ClearRvfBuffer() {
    Lock lock(mutex_);
    return ClearLocked();
}

bool RvfRingReader::ClearLocked() {
    if (!file_) {
        return false;
    }
    long long size = 0;
    if (!file_->Size(size)) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "File size read error");
        return false;
    }
    // Jobs still pending belong to the cleared ring; the next fill is new.
    file_->NewGeneration();
    // An empty file has no markers to clear but still counts as cleared: the offsets are reset and
    // the result is true.
    for (long long offset = 0; offset < size; offset += kRvfBlockSize) {
        file_->ClearMarker(offset);
    }
    read_offset_ = 0;
    last_block_offset_ = kRvfLastBlockOffset;
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "RVF file cleared.");
    return true;
}

void RvfRingReader::OnStopRecording() {
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "OnStopRecording");
    Lock lock(mutex_);
    // Calls the Locked variant because the mutex is not recursive. The result is ignored: even
    // without a file the loaded flag has to drop.
    ClearLocked();
    buffer_loaded_ = false;
}

bool RvfRingReader::buffer_loaded() const {
    Lock lock(mutex_);
    return buffer_loaded_;
}

// WaitForInitialBufferLoading does not set this flag itself; its caller does so here.
void RvfRingReader::set_buffer_loaded(bool loaded) {
    Lock lock(mutex_);
    buffer_loaded_ = loaded;
}

void RvfRingReader::StartPacingInterval() {
    Lock lock(mutex_);
    pace_start_ = Clock::now();
    paced_ = true;
}

// Before the first StartPacingInterval there is no delay. After 20000 us the result is (67133 -
// 20000) / 1000 = 47 ms; after 80000 us it is negative and becomes 0.
int RvfRingReader::PacingDelayMs() const {
    Lock lock(mutex_);
    if (!paced_) {
        return 0;
    }
    long long elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - pace_start_).count();
    long long remaining_ms = (kPacingIntervalUs - elapsed_us) / 1000;
    return remaining_ms > 0 ? static_cast<int>(remaining_ms) : 0;
}

long long RvfRingReader::read_offset() const {
    Lock lock(mutex_);
    return read_offset_;
}

long long RvfRingReader::last_block_offset() const {
    Lock lock(mutex_);
    return last_block_offset_;
}

long long RvfRingReader::candidate_offset() const {
    Lock lock(mutex_);
    return candidate_offset_;
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
