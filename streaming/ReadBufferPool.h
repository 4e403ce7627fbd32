#ifndef VRX_STREAMING_READBUFFERPOOL_H
#define VRX_STREAMING_READBUFFERPOOL_H

#include <cstddef>
#include <mutex>
#include <vector>

namespace vrx_upnp {
namespace streaming {

// Read buffer of a session and the largest payload piece read per call.
constexpr unsigned int kReadBufferSize = 0x80000;
// A request head not complete within this many bytes is answered 400.
constexpr unsigned int kMaxHeadBytes = 64 * 1024;
// Buffers kept for the next sessions, and the memory their touched pages
// may hold together.
constexpr std::size_t kPooledBuffers = 128;
constexpr std::size_t kPooledResidentBytes = 4 * 1024 * 1024;

// Read buffers of kReadBufferSize bytes, mapped rather than taken from the
// heap: the pages are zero and cost no memory until data lands in them, so
// an idle connection holds
// almost nothing of its 512 KiB. A heap block of this size may come from
// an arena and be cleared page by page.
//
// Buffers of finished sessions are kept for the next ones: mapping and
// unmapping one per connection serialises every worker on the address-space
// lock, and each unmap interrupts every core the process runs on to flush
// its TLB. Only buffers touched no further than a request head are kept,
// cleared again. Safe to use from any thread.
class ReadBufferPool {
  public:
    // The process's pool; never destroyed, since sessions may be released
    // during static destruction.
    static ReadBufferPool& Shared();

    // A zeroed buffer, or null when none can be mapped; `touched` receives
    // how far from the start its pages may be resident.
    char* Take(unsigned int& touched);
    // `touched`: how far from the start the buffer may hold non-zero bytes
    // or resident pages.
    void Give(char* buffer, unsigned int touched);

  private:
    struct Entry {
        char* buffer;
        unsigned int touched;
    };
    std::mutex mutex_;  // guards everything below
    std::vector<Entry> free_;
    std::size_t resident_ = 0;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
