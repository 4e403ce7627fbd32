#include "dms_streaming/RvfRingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "dms_streaming/RvfRingLayout.h"
#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

// pread/pwrite may be cut short by signals; loop until done or the file ends.
long long PreadFull(int fd, void* buffer, long long length, long long offset) {
    long long done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < length) {
        ssize_t n = ::pread(fd, out + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

}  // namespace

boost::shared_ptr<RvfRingFile> RvfRingFile::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return boost::shared_ptr<RvfRingFile>();
    }
    return boost::shared_ptr<RvfRingFile>(new RvfRingFile(fd));
}

RvfRingFile::~RvfRingFile() {
    ::close(fd_);
}

bool RvfRingFile::Size(long long& size) const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        return false;
    }
    size = static_cast<long long>(st.st_size);
    return true;
}

bool RvfRingFile::ReadU32(long long offset, std::uint32_t& value) const {
    unsigned char raw[4] = {0, 0, 0, 0};
    long long n = PreadFull(fd_, raw, sizeof raw, offset);
    if (n < 0) {
        return false;
    }
    value = (n == static_cast<long long>(sizeof raw)) ? RvfDecodeU32(raw) : 0;
    return true;
}

long long RvfRingFile::Read(long long offset, void* buffer, long long length) const {
    return PreadFull(fd_, buffer, length, offset);
}

bool RvfRingFile::ClearMarker(long long offset) const {
    long long size = 0;
    if (!Size(size)) {
        return false;
    }
    if (offset + kRvfMarkerSize > size) {
        return true;
    }
    const unsigned char zero[4] = {0, 0, 0, 0};
    ssize_t n;
    do {
        n = ::pwrite(fd_, zero, sizeof zero, offset);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof zero)) {
        VRX_LOG(vrx_utils::log::ADAPTATION, vrx_utils::log::LEVEL_E,
                "Clearing the marker at %lld failed", offset);
        return false;
    }
    return ::fsync(fd_) == 0;
}

void RvfRingFile::ClearMarkerDetached(long long offset) {
    unsigned generation;
    {
        std::lock_guard<std::mutex> lock(generation_mutex_);
        generation = generation_;
    }
    boost::shared_ptr<RvfRingFile> self = shared_from_this();
    try {
        std::thread([self, generation, offset] {
            self->ClearMarkerOf(generation, offset);
        }).detach();
    } catch (const std::system_error&) {
        // Out of threads: clearing late on this thread beats losing the
        // marker, which would make the recorder wait for a free block.
        ClearMarkerOf(generation, offset);
    }
}

void RvfRingFile::ClearMarkerOf(unsigned generation, long long offset) {
    // A late job of the old ring would otherwise mark a fresh block of the
    // new one as consumed, and its data would never be sent.
    std::lock_guard<std::mutex> lock(generation_mutex_);
    if (generation == generation_) {
        ClearMarker(offset);
    }
}

void RvfRingFile::NewGeneration() {
    std::lock_guard<std::mutex> lock(generation_mutex_);
    ++generation_;
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
