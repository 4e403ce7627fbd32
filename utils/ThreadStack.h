#ifndef VRX_UTILS_THREADSTACK_H
#define VRX_UTILS_THREADSTACK_H

#include <cstddef>
#include <system_error>
#include <utility>

#include <boost/thread/thread.hpp>

// The stacks of the library's threads. Without a size a thread gets the
// platform's default: on Linux the stack limit of the process (mostly
// 8 MiB of address space per thread), on Android 1 MiB. The library's own
// code needs a few dozen KiB at most (its parsers do not recurse); threads
// that call the application, SQLite or FFmpeg get what Android gives its
// own threads. The sanitizers' instrumentation (redzones, shadow frames)
// needs several times more, so under them every thread keeps the default.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRX_DEFAULT_THREAD_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VRX_DEFAULT_THREAD_STACKS 1
#endif
#endif

namespace vrx_upnp {
namespace utils {

// Threads that run only the library's code: the interface monitor, the
// network layer's server threads, the action deadlines, the idle sweep.
constexpr std::size_t kLibraryThreadStack = 256 * 1024;
// Threads that may call the application (through JNI into Java on a
// phone), or run SQLite or FFmpeg for it: the media workers, the network
// layer's dispatch threads (actions), client threads (request
// completions) and interface notification threads (a stopped server ends
// its sessions), the timer thread (its callbacks are public), eventing's
// callback threads, the idle endings.
constexpr std::size_t kCallbackThreadStack = 1024 * 1024;

// Attributes for a boost::thread with a stack of `bytes` (rounded up to
// whole pages by the system), or the default stack under a sanitizer.
inline boost::thread::attributes StackAttributes(std::size_t bytes) {
    boost::thread::attributes attributes;
#if defined(VRX_DEFAULT_THREAD_STACKS)
    (void)bytes;
#else
    attributes.set_stack_size(bytes);
#endif
    return attributes;
}

// Starts `fn` on a new thread with a stack of `bytes` (StackAttributes).
// Throws std::system_error, as std::thread does, when no thread can be
// made.
template <typename Fn>
boost::thread StartThread(std::size_t bytes, Fn&& fn) {
    try {
        return boost::thread(StackAttributes(bytes), std::forward<Fn>(fn));
    } catch (const boost::thread_resource_error& e) {
        throw std::system_error(e.code().value(), std::generic_category(), e.what());
    }
}

}  // namespace utils
}  // namespace vrx_upnp

#endif
