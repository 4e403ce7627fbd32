#ifndef VRX_DMS_STREAMING_RVFRINGFILE_H
#define VRX_DMS_STREAMING_RVFRINGFILE_H

#include <cstdint>
#include <mutex>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

namespace mediasharedevice {
namespace dms_streaming {

// The open descriptor of the live-recording ring file, shared by the reading
// session and the jobs that clear block markers. The descriptor is closed
// when the last owner lets go, so a pending job never writes into a closed
// descriptor or into a number the process has since reused for another
// file. Positional I/O only: owners never disturb each other's offsets.
class RvfRingFile : public boost::enable_shared_from_this<RvfRingFile> {
  public:
    // Opens `path` for reading and writing; null when it cannot be opened.
    static boost::shared_ptr<RvfRingFile> Open(const std::string& path);
    ~RvfRingFile();
    RvfRingFile(const RvfRingFile&) = delete;
    RvfRingFile& operator=(const RvfRingFile&) = delete;

    // Current size of the file; false when it cannot be read.
    bool Size(long long& size) const;

    // Reads the big-endian 32-bit value at `offset`. False only when the
    // read fails; a value cut short by the end of the file reads as 0 (a
    // block the recorder has not finished is not ready).
    bool ReadU32(long long offset, std::uint32_t& value) const;

    // Reads up to `length` bytes at `offset`; the count read, or -1.
    long long Read(long long offset, void* buffer, long long length) const;

    // Writes a zero marker at `offset` and flushes it to storage. Nothing is
    // written where the file no longer reaches (the recorder truncated it to
    // re-create the ring): extending it would hide the re-creation. False
    // when the write or the flush fails.
    bool ClearMarker(long long offset) const;

    // ClearMarker on a short-lived detached thread that shares ownership of
    // this descriptor until it has finished; inline if no thread can be
    // started. A job that has not run when the ring is re-created
    // (NewGeneration) does nothing: the offset now holds a new block.
    void ClearMarkerDetached(long long offset);

    // The reader saw the recorder re-create the ring: markers cleared from
    // here on belong to the new ring only.
    void NewGeneration();

  private:
    explicit RvfRingFile(int fd) : fd_(fd) {}

    void ClearMarkerOf(unsigned generation, long long offset);

    const int fd_;
    std::mutex generation_mutex_;  // guards generation_; held across a job's write
    unsigned generation_ = 0;
};

using RvfRingFilePtr = boost::shared_ptr<RvfRingFile>;

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
