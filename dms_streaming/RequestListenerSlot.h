#ifndef VRX_DMS_STREAMING_REQUESTLISTENERSLOT_H
#define VRX_DMS_STREAMING_REQUESTLISTENERSLOT_H

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "dms_streaming/DmsTypes.h"
#include "dms_streaming/HTTPRequestListener.h"
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// The host's request listener and every call of it. A call takes a copy
// of the listener under mutex_ and runs without any lock, so the host may
// set or clear its listener from inside its own callback; the copy keeps
// a shared listener alive until that call returns. Made from outside a
// listener call, Set and Clear wait for the calls on earlier listeners
// still running, so once they return no call on the old listener runs;
// made from inside one, they return at once.
// Without a listener every call does nothing (AskForItem answers null).
class VRX_API RequestListenerSlot {
  public:
    using ListenerPtr = boost::shared_ptr<HTTPRequestListener>;

    // Not owned: the caller keeps it alive until it is replaced or cleared
    // (and, when that happens from inside a call of it, until that call
    // has returned). Null ignored.
    void Set(HTTPRequestListener* listener);
    // Shared with the calls in progress. Null ignored.
    void Set(ListenerPtr listener);
    void Clear();
    bool IsSet() const { return set_.load(); }

    // The host's description of `path`, owned by the caller; null when it
    // serves nothing there.
    FileInfo* AskForItem(std::string const& path);
    void Progress(std::string const& uri, std::string const& location, long long received,
                  long long total);
    void Completed(std::string const& uri, std::string const& location);
    void Failed(std::string const& uri, std::string const& location);

  private:
    // Runs call(listener) without a lock, on a copy taken under mutex_,
    // when one is set.
    template <typename Call>
    void With(Call call);
    // Puts `listener` in (null: none) and waits for the calls on the ones
    // before it.
    void Replace(ListenerPtr listener);
    // True while a call on a listener before `generation` runs. mutex_
    // held.
    bool EarlierCallsLocked(std::uint64_t generation) const;
    void EndCall(std::uint64_t generation);

    mutable std::mutex mutex_;
    std::condition_variable calls_ended_;
    ListenerPtr listener_;                  // guarded by mutex_
    std::uint64_t generation_ = 0;          // guarded by mutex_; one per Set or Clear
    std::map<std::uint64_t, int> running_;  // guarded by mutex_; calls per generation
    std::atomic<bool> set_{false};          // listener_ is not null; written under mutex_
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
