#ifndef VRX_DMS_STREAMING_IDLEENDINGS_H
#define VRX_DMS_STREAMING_IDLEENDINGS_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include <boost/thread/thread.hpp>

namespace mediasharedevice {
namespace dms_streaming {

// Runs the endings of idle sessions on one worker thread of its own: the
// idle limits expire on the idle sweep's thread, which watches every
// session of the process and must not wait on one registry's locks (nor
// outlive its Shutdown with an ending still running). Post never blocks and takes only
// mutex_, which nothing else is taken under. The worker starts on first
// use; Shutdown (or the destructor) runs what is queued and joins it.
class IdleEndings {
  public:
    IdleEndings() = default;
    ~IdleEndings();  // Shutdown
    IdleEndings(const IdleEndings&) = delete;
    IdleEndings& operator=(const IdleEndings&) = delete;

    void Post(std::function<void()> ending);
    // Runs the queued endings, then ends the worker (unless called from
    // it). A later Post starts a new one.
    void Shutdown();

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;  // mutex_
    bool quit_ = false;                        // mutex_
    boost::thread worker_;                     // started under mutex_, joined outside it
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
