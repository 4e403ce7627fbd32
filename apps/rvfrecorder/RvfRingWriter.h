#ifndef VRX_APPS_RVFRECORDER_RVFRINGWRITER_H
#define VRX_APPS_RVFRECORDER_RVFRINGWRITER_H

// The recorder's side of the live-recording ring file. Header-only so that
// tests can drive a ring block by block in process, exactly as the recorder
// program does.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dms_streaming/RvfRingLayout.h"

namespace vrx_rvfrecorder {

namespace layout = mediasharedevice::dms_streaming;

// Writes blocks into the ring in order 0, 1, ..., 89, 0, ... honouring the
// marker protocol: a block is reused only once the reader has set its
// marker back to 0; its length and data are written before its marker
// becomes 1, so a reader never sees a marked block half written.
class RvfRingWriter {
  public:
    enum Result { kWritten, kTimedOut, kStopped, kIoError };

    static constexpr int kPollMs = 5;
    // How long a re-created ring stays empty (size 0) so that a reader
    // pacing its blocks notices the re-creation.
    static constexpr int kDefaultRecreateHoldMs = 1000;

    explicit RvfRingWriter(std::string path) : path_(std::move(path)) {}
    ~RvfRingWriter() { Close(); }
    RvfRingWriter(const RvfRingWriter&) = delete;
    RvfRingWriter& operator=(const RvfRingWriter&) = delete;

    // Creates (or empties) the file and lays out 90 empty blocks. The file
    // is truncated to 0 first and stays empty for `hold_ms`, so that a
    // reader following an earlier ring sees the re-creation.
    bool Create(int hold_ms = 0) {
        if (fd_ < 0) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd_ < 0) {
                return false;
            }
        }
        if (::ftruncate(fd_, 0) != 0) {
            return false;
        }
        if (hold_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        }
        std::vector<unsigned char> zeros(static_cast<size_t>(layout::kRvfBlockSize), 0);
        for (long long b = 0; b < layout::kRvfBlockCount; ++b) {
            if (!WriteAll(zeros.data(), zeros.size(), b * layout::kRvfBlockSize)) {
                return false;
            }
        }
        next_block_ = 0;
        return true;
    }

    // Empties the file (size 0) without laying out a new ring.
    bool Truncate() { return fd_ >= 0 && ::ftruncate(fd_, 0) == 0; }

    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Writes `length` bytes (at most one block's data) as the next block.
    // Waits, polling every 5 ms, until that block's marker is 0; gives up
    // after `timeout_ms` (negative: no limit) or once `*stop` is set.
    Result WriteBlock(const void* data, std::uint32_t length, int timeout_ms = -1,
                      const std::atomic<bool>* stop = nullptr) {
        if (fd_ < 0 || length > layout::kRvfMaxDataLength) {
            return kIoError;
        }
        const long long offset = next_block_ * layout::kRvfBlockSize;
        Result ready = WaitConsumed(offset, timeout_ms, stop);
        if (ready != kWritten) {
            return ready;
        }
        std::vector<unsigned char> block(static_cast<size_t>(layout::kRvfDataOffset) + length);
        layout::RvfEncodeU32(length, block.data() + layout::kRvfLengthOffset);
        if (length > 0) {
            std::memcpy(block.data() + layout::kRvfDataOffset, data, length);
        }
        // Length and data first, marker last.
        if (!WriteAll(block.data() + layout::kRvfLengthOffset,
                      block.size() - layout::kRvfLengthOffset, offset + layout::kRvfLengthOffset)) {
            return kIoError;
        }
        unsigned char marker[4];
        layout::RvfEncodeU32(layout::kRvfMarkerFilled, marker);
        if (!WriteAll(marker, sizeof marker, offset)) {
            return kIoError;
        }
        next_block_ = (next_block_ + 1) % layout::kRvfBlockCount;
        ++blocks_written_;
        return kWritten;
    }

    // Marker of block `index` as the file holds it now; -1 when unreadable.
    long long Marker(long long index) const {
        unsigned char raw[4];
        if (fd_ < 0 || ::pread(fd_, raw, sizeof raw, index * layout::kRvfBlockSize) != sizeof raw) {
            return -1;
        }
        return layout::RvfDecodeU32(raw);
    }

    long long next_block() const { return next_block_; }
    long long blocks_written() const { return blocks_written_; }
    const std::string& path() const { return path_; }

    // The generated test pattern: block number `sequence` of a recording,
    // `length` bytes, different for every block and every position.
    static std::vector<unsigned char> PatternPayload(std::uint64_t sequence, std::uint32_t length) {
        std::vector<unsigned char> out(length);
        std::uint32_t x = static_cast<std::uint32_t>(sequence * 2654435761u) ^ 0x5bd1e995u;
        for (std::uint32_t i = 0; i < length; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[i] = static_cast<unsigned char>(x);
        }
        // The sequence number leads the block so a viewer can tell blocks
        // apart by eye.
        for (std::uint32_t i = 0; i < 8 && i < length; ++i) {
            out[i] = static_cast<unsigned char>(sequence >> (56 - 8 * i));
        }
        return out;
    }

  private:
    Result WaitConsumed(long long offset, int timeout_ms, const std::atomic<bool>* stop) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            unsigned char raw[4] = {0, 0, 0, 0};
            ssize_t n = ::pread(fd_, raw, sizeof raw, offset);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return kIoError;
            }
            // A block cut off by a truncation counts as free.
            if (n != static_cast<ssize_t>(sizeof raw) ||
                layout::RvfDecodeU32(raw) == layout::kRvfMarkerEmpty) {
                return kWritten;
            }
            if (stop != nullptr && stop->load()) {
                return kStopped;
            }
            if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) {
                return kTimedOut;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }

    bool WriteAll(const unsigned char* data, size_t length, long long offset) const {
        size_t done = 0;
        while (done < length) {
            ssize_t n = ::pwrite(fd_, data + done, length - done, offset + done);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    std::string path_;
    int fd_ = -1;
    long long next_block_ = 0;
    long long blocks_written_ = 0;
};

}  // namespace vrx_rvfrecorder

#endif
