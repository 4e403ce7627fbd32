/*
 * Turns a file of marked blocks into a stream of pieces, as a state machine that is stepped from
 * outside. pending_ records which wait a step left behind, and the next call picks its branch from
 * it. SeekResponseHandlingRvf drives the rest: RangeStepLocked makes a block current through
 * LookupLocked, the piece is read, and after the last byte the marker is cleared and
 * MoveToNextLocked advances or notices an emptied file. Reading position is the pair read_offset_
 * and last_block_offset_, which must agree before a block is accepted. Public methods take mutex_
 * and the Locked ones rely on it, since the mutex is not recursive.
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

// Before C++17 a static constexpr member that is bound to a reference needs this definition
// outside the class, or linking fails. The chrono comparisons and += below bind theirs that way.
constexpr int RvfRingReader::kOpenAttempts;
constexpr std::chrono::milliseconds RvfRingReader::kOpenRetry;
constexpr std::chrono::milliseconds RvfRingReader::kInitialFillBudget;
constexpr std::chrono::milliseconds RvfRingReader::kInitialFillStep;
constexpr int RvfRingReader::kLookupAttempts;
constexpr std::chrono::milliseconds RvfRingReader::kLookupStep;
constexpr std::chrono::microseconds RvfRingReader::kPacingInterval;

RvfRingReader::RvfRingReader(RvfRingReaderHooks hooks) : hooks_(std::move(hooks)) {
    // Calling an empty std::function throws, so a missing hook is replaced here once and
    // OpenRvfFile can call it unchecked.
    if (!hooks_.sleep) {
        hooks_.sleep = RealSleep;
    }
}

// The open and the sleeps run without mutex_, which is taken only to publish the descriptor. A
// sleep follows each failed attempt, the tenth included, so a missing file costs about 10 * 300 ms
// = 3 s before false. Offsets and pending_ are not reset here.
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
        hooks_.sleep(static_cast<int>(kOpenRetry.count()));
    }
    return false;
}

void RvfRingReader::Close() {
    // Declared before the lock because locals are destroyed in reverse order: the mutex is
    // released first, then the descriptor. pending_ stays as it is; the next step finds file_
    // null, fails and resets it.
    RvfRingFilePtr released;
    Lock lock(mutex_);
    released.swap(file_);
    // `released` goes after the lock: the last owner closes the descriptor.
}

bool RvfRingReader::IsOpen() const {
    Lock lock(mutex_);
    return static_cast<bool>(file_);
}

RvfStep RvfRingReader::WaitForInitialBufferLoading() {
    Lock lock(mutex_);
    // Only a pending kFill continues with the budget already spent; other states start a new fill
    // and are overwritten below. Calling this during kRefillForPiece would therefore lose the held
    // piece. buffer_loaded_ is left for the caller to set.
    RvfStep step = pending_ == Pending::kFill ? FillStepLocked() : StartFillLocked();
    pending_ = step.outcome == RvfStep::kWait ? Pending::kFill : Pending::kNone;
    return step;
}

RvfStep RvfRingReader::StartFillLocked() {
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "Waiting for buffer to be loaded..");
    if (!file_) {
        return RvfStep::Failed();
    }
    fill_spent_ = std::chrono::milliseconds(0);
    return FillStepLocked();
}

RvfStep RvfRingReader::FillStepLocked() {
    if (!file_) {
        return RvfStep::Failed();
    }
    long long size = 0;
    if (!file_->Size(size)) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "File size read error");
        return RvfStep::Failed();
    }
    // One budget covers both the growth of the file and the marker.
    if (fill_spent_ >= kInitialFillBudget) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "Buffer failed to be loaded.");
        return RvfStep::Failed();
    }
    if (size >= kRvfInitialFillMinSize) {
        std::uint32_t marker = 0;
        if (!file_->ReadU32(kRvfInitialFillMarkerOffset, marker)) {
            VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "File read error.");
            return RvfStep::Failed();
        }
        if (marker == kRvfMarkerFilled) {
            VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "Buffer has been loaded.");
            return RvfStep::Done();
        }
    }
    // Counts the waits asked for, not the time passed, so a late resumption costs no extra budget.
    // With 30 ms steps, 334 waits make 10020 ms, and the next call fails before it looks at the
    // marker.
    fill_spent_ += kInitialFillStep;
    return RvfStep::WaitFor(kInitialFillStep);
}

RvfStep RvfRingReader::RvfRangeHandling() {
    Lock lock(mutex_);
    return RangeStepLocked();
}

RvfStep RvfRingReader::RangeStepLocked() {
    if (!file_) {
        pending_ = Pending::kNone;
        return RvfStep::Failed();
    }
    // The ring was found emptied during a lookup. Once it is filled, the lookup starts over with a
    // full set of attempts at block 0, in the same call.
    if (pending_ == Pending::kRefillForLookup) {
        RvfStep step = FillStepLocked();
        if (step.outcome == RvfStep::kWait) {
            return step;
        }
        if (step.outcome == RvfStep::kFailed) {
            pending_ = Pending::kNone;
            return step;
        }
        RefilledLocked();
        lookup_attempt_ = 0;
        pending_ = Pending::kLookup;
        return LookupLocked();
    }
    // No lookup is under way. Leftover bytes keep the current block, so a block larger than
    // read_size is sent in several pieces before the next one is sought.
    if (pending_ != Pending::kLookup) {
        if (remaining_length_ >= 1) {
            return RvfStep::Done();
        }
        lookup_attempt_ = 0;
        pending_ = Pending::kLookup;
        return LookupLocked();
    }
    // The wait after an underflow is over: look at the block after the
    // one read last again.
    read_offset_ = last_block_offset_;
    // Going through MoveToNextLocked, rather than just reading the marker again, also checks the
    // file size, which is how a re-creation during an underflow is noticed.
    switch (MoveToNextLocked()) {
        case Move::kFailed:
            pending_ = Pending::kNone;
            return RvfStep::Failed();
        case Move::kRefilling:
            pending_ = Pending::kRefillForLookup;
            // Move carries no time, so the wait is named here; it matches the step StartFillLocked
            // has already charged to the budget.
            return RvfStep::WaitFor(kInitialFillStep);
        case Move::kRestarted:
            lookup_attempt_ = 0;
            break;
        case Move::kMoved:
            ++lookup_attempt_;
            break;
    }
    return LookupLocked();
}

RvfStep RvfRingReader::LookupLocked() {
    if (lookup_attempt_ >= kLookupAttempts) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_D,
                "RvfRangeHandling(): no valid data found after 10 secondds.");
        pending_ = Pending::kNone;
        return RvfStep::Failed();
    }
    // The block after the last one accepted: 0 gives 37500, and 3337500 gives 3375000 % 3375000 =
    // 0. The initial last_block_offset_ thus makes block 0 the first one expected.
    long long expected = (last_block_offset_ + kRvfBlockSize) % kRvfRingSize;
    long long size = 0;
    if (file_->Size(size) && size > 0 && expected >= size) {
        // A ring shorter than 90 blocks wraps where the file ends, as the
        // read offset does; otherwise the two never meet again.
        expected = 0;
    }
    // The two can differ when the file grows between steps. After block 2 in a file of 112500
    // bytes read_offset_ wraps to 0; if the file then reaches 150000, 112500 is expected. The
    // lookup waits, and the next step derives read_offset_ from last_block_offset_ again.
    if (read_offset_ == expected) {
        candidate_offset_ = read_offset_;
        std::uint32_t marker = 0;
        if (!file_->ReadU32(candidate_offset_, marker)) {
            pending_ = Pending::kNone;
            return RvfStep::Failed();
        }
        if (marker == kRvfMarkerFilled) {
            std::uint32_t length = 0;
            if (!file_->ReadU32(candidate_offset_ + kRvfLengthOffset, length)) {
                pending_ = Pending::kNone;
                return RvfStep::Failed();
            }
            if (length > kRvfMaxDataLength) {
                // A length past the block would send the following blocks'
                // headers as media; keep to the block.
                VRX_LOG(kModule, vrx_utils::log::LEVEL_E,
                        "RVF block %lld declares %u bytes, more than a block holds",
                        candidate_offset_ / kRvfBlockSize, length);
                length = static_cast<std::uint32_t>(kRvfMaxDataLength);
            }
            last_block_offset_ = candidate_offset_;
            remaining_length_ = length;
            range_start_ = candidate_offset_ + kRvfDataOffset;
            // Inclusive end: 1000 bytes in block 1 span 37508 to 38507. A length of 0 puts the end
            // one below the start.
            range_end_ = candidate_offset_ + kRvfDataOffset + length - 1;
            pending_ = Pending::kNone;
            return RvfStep::Done();
        }
        VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "RVF buffer underflow at index: %lld",
                candidate_offset_ / kRvfBlockSize);
    }
    return RvfStep::WaitFor(kLookupStep);
}

RvfRingReader::Move RvfRingReader::MoveToNextLocked() {
    read_offset_ = (read_offset_ + kRvfBlockSize) % kRvfRingSize;
    long long size = 0;
    if (!file_ || !file_->Size(size)) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "file size read error");
        return Move::kFailed;
    }
    if (size != 0) {
        // The modulo above wraps a full ring; this wraps a shorter file, where 112500 in a file of
        // 112500 bytes becomes 0.
        if (read_offset_ >= size) {
            read_offset_ = 0;
        }
        return Move::kMoved;
    }
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "RVF buffer is being recreated.");
    // Must come before the new fill is looked at, so that clearing jobs still queued for the old
    // ring cannot zero a marker just written. It may block while a running job finishes its write.
    file_->NewGeneration();
    last_block_offset_ = kRvfLastBlockOffset;
    buffer_loaded_ = false;
    RvfStep step = StartFillLocked();
    // Already filled at the first look, so the caller goes on without a wait.
    if (step.outcome == RvfStep::kDone) {
        RefilledLocked();
        return Move::kRestarted;
    }
    return step.outcome == RvfStep::kWait ? Move::kRefilling : Move::kFailed;
}

void RvfRingReader::RefilledLocked() {
    read_offset_ = 0;
    buffer_loaded_ = true;
}

RvfStep RvfRingReader::SeekResponseHandlingRvf(char* buffer, long long read_size, long long& length,
                                               long long& count) {
    Lock lock(mutex_);
    count = 0;
    length = 0;
    // Comes before the range step, which would start a new lookup and drop the held piece. The
    // buffer is not touched on this path.
    if (pending_ == Pending::kRefillForPiece) {
        RvfStep step = FillStepLocked();
        if (step.outcome == RvfStep::kWait) {
            return step;
        }
        pending_ = Pending::kNone;
        if (step.outcome == RvfStep::kFailed) {
            file_.reset();
            VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "MoveToNextRvfOffset failed!");
            return step;
        }
        RefilledLocked();
        // The piece read before the ring was seen re-created goes out now.
        length = held_length_;
        count = held_count_;
        return step;
    }
    RvfStep step = RangeStepLocked();
    if (step.outcome == RvfStep::kWait) {
        return step;
    }
    if (step.outcome == RvfStep::kFailed) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "RvfRangeHandling failed!");
        file_.reset();
        return step;
    }
    // Taken before the subtraction below. A block of 37492 bytes read 10000 at a time reports
    // 37492, 27492, 17492 and 7492, with a count of 7492 for the last piece.
    length = remaining_length_;
    long long wanted = std::min(remaining_length_, read_size);
    long long got = file_->Read(range_start_, buffer, wanted);
    // Nothing read while bytes are due means the file shrank under us.
    if (got < 0 || (got == 0 && wanted > 0)) {
        file_.reset();
        VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "Invalid read byte count.");
        return RvfStep::Failed();
    }
    count = got;
    remaining_length_ -= count;
    range_start_ += count;
    if (remaining_length_ > 0) {
        return RvfStep::Done();
    }
    // Must precede MoveToNextLocked, which may start a new generation. The job keeps the
    // generation current at this point; queued afterwards, it would count as the new ring's and
    // could clear a fresh block.
    file_->ClearMarkerDetached(candidate_offset_);
    switch (MoveToNextLocked()) {
        case Move::kFailed:
            file_.reset();
            VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "MoveToNextRvfOffset failed!");
            return RvfStep::Failed();
        case Move::kRefilling:
            // The piece waits in `buffer` for the new ring's fill.
            held_length_ = length;
            held_count_ = count;
            // Zeroed so that the caller sees no bytes while the piece is held.
            length = 0;
            count = 0;
            pending_ = Pending::kRefillForPiece;
            return RvfStep::WaitFor(kInitialFillStep);
        case Move::kRestarted:
        case Move::kMoved:
            break;
    }
    return RvfStep::Done();
}

void RvfRingReader::InvalidateRvfFile(long long offset) {
    RvfRingFilePtr file;
    {
        Lock lock(mutex_);
        // The copy keeps the descriptor open if Close runs meanwhile, and the slow flush happens
        // without holding up the reader.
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
    // Each marker is flushed separately with mutex_ held, 90 times for a full ring, so serving
    // steps wait meanwhile. A failed clear does not stop the loop.
    for (long long offset = 0; offset < size; offset += kRvfBlockSize) {
        file_->ClearMarker(offset);
    }
    // Both offsets are reset together, or the next lookup would expect a block other than 0.
    read_offset_ = 0;
    last_block_offset_ = kRvfLastBlockOffset;
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "RVF file cleared.");
    return true;
}

void RvfRingReader::OnStopRecording() {
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "OnStopRecording");
    Lock lock(mutex_);
    ClearLocked();
    // Dropped even if clearing failed or no file is open.
    buffer_loaded_ = false;
}

bool RvfRingReader::buffer_loaded() const {
    Lock lock(mutex_);
    return buffer_loaded_;
}

void RvfRingReader::set_buffer_loaded(bool loaded) {
    Lock lock(mutex_);
    buffer_loaded_ = loaded;
}

void RvfRingReader::StartPacingInterval() {
    Lock lock(mutex_);
    pace_start_ = Clock::now();
    paced_ = true;
}

std::chrono::milliseconds RvfRingReader::PacingDelay() const {
    Lock lock(mutex_);
    // Until the first StartPacingInterval there is no start to measure from, so the first piece is
    // not delayed.
    if (!paced_) {
        return std::chrono::milliseconds(0);
    }
    // Whole milliseconds, rounded toward zero.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        kPacingInterval -
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - pace_start_));
    // After 20500 us, 46633 us remain and 46 ms is returned. After 70000 us the difference is
    // negative and becomes 0.
    return remaining.count() > 0 ? remaining : std::chrono::milliseconds(0);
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
