#ifndef VRX_DMS_STREAMING_REQUESTLISTENERSLOT_H
#define VRX_DMS_STREAMING_REQUESTLISTENERSLOT_H

#include <atomic>
#include <shared_mutex>
#include <string>

#include "dms_streaming/DmsTypes.h"
#include "dms_streaming/HTTPRequestListener.h"

namespace mediasharedevice {
namespace dms_streaming {

// The host's request listener (not owned) and every call of it. A call
// holds mutex_ shared; Set and Clear take it unique, so once Clear
// returns no call on the old listener is still running. Without a
// listener every call does nothing (AskForItem answers null).
class RequestListenerSlot {
  public:
    void Set(HTTPRequestListener* listener);  // null ignored
    void Clear();
    bool IsSet() const { return listener_.load() != nullptr; }

    // The host's description of `path`, owned by the caller; null when it
    // serves nothing there.
    FileInfo* AskForItem(std::string const& path);
    void Progress(std::string const& uri, std::string const& location, long long received,
                  long long total);
    void Completed(std::string const& uri, std::string const& location);
    void Failed(std::string const& uri, std::string const& location);

  private:
    // Runs call(listener) under mutex_ held shared, when one is set.
    template <typename Call>
    void With(Call call);

    std::atomic<HTTPRequestListener*> listener_{nullptr};  // set under mutex_
    std::shared_mutex mutex_;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
