/*
 * Hands out zeroed buffers, reusing those given back before mapping new ones. `touched` travels
 * with each buffer, because a cleared page stays resident and the next user must count it too.
 */
#include "streaming/ReadBufferPool.h"

#include <sys/mman.h>

#include <cstring>

namespace vrx_upnp {
namespace streaming {

namespace {

constexpr unsigned int kPageBytes = 4096;

}  // namespace

ReadBufferPool& ReadBufferPool::Shared() {
    static ReadBufferPool* pool = new ReadBufferPool;
    return *pool;
}

char* ReadBufferPool::Take(unsigned int& touched) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            const Entry entry = free_.back();
            free_.pop_back();
            resident_ -= entry.touched;
            touched = entry.touched;
            return entry.buffer;
        }
    }
    touched = 0;
    void* p = ::mmap(nullptr, kReadBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

void ReadBufferPool::Give(char* buffer, unsigned int touched) {
    if (touched <= kMaxHeadBytes) {
        std::memset(buffer, 0, touched);
        // Whole pages are counted: 5000 bytes touched make 8192.
        const unsigned int pages = (touched + kPageBytes - 1) / kPageBytes * kPageBytes;
        std::lock_guard<std::mutex> lock(mutex_);
        // At 64 KiB each, the 4 MiB are used up by 64 buffers, before the count limit applies.
        // What does not fit is unmapped.
        if (free_.size() < kPooledBuffers && resident_ + pages <= kPooledResidentBytes) {
            free_.push_back({buffer, pages});
            resident_ += pages;
            return;
        }
    }
    ::munmap(buffer, kReadBufferSize);
}

}  // namespace streaming
}  // namespace vrx_upnp
