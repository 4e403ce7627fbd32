/*
 * Relays requests and upload events to the host through With, which holds mutex_ shared while the
 * host's code runs. Several threads can therefore be inside the host at once, while Clear waits
 * until the last of them has left. A host must not call Clear from within one of these callbacks,
 * since it would wait for itself.
 */
#include "dms_streaming/RequestListenerSlot.h"

#include <mutex>

#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

void RequestListenerSlot::Set(HTTPRequestListener* listener) {
    // A null leaves the current listener in place, so removal goes through Clear.
    if (listener != nullptr) {
        std::unique_lock<std::shared_mutex> lock(mutex_);
        listener_ = listener;
    }
}

void RequestListenerSlot::Clear() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    listener_ = nullptr;
}

template <typename Call>
void RequestListenerSlot::With(Call call) {
    std::shared_lock<std::shared_mutex> use(mutex_);
    HTTPRequestListener* listener = listener_;
    if (listener != nullptr) {
        call(*listener);
    }
}

// Null stands both for no listener and for a host that has nothing at the path.
FileInfo* RequestListenerSlot::AskForItem(std::string const& path) {
    FileInfo* item = nullptr;
    With([&](HTTPRequestListener& host) { item = host.OnRequestReceived(path); });
    return item;
}

void RequestListenerSlot::Progress(std::string const& uri, std::string const& location,
                                   long long received, long long total) {
    With([&](HTTPRequestListener& host) {
        host.OnFileReceiveProgressUpdated(uri, location, received, total);
    });
}

void RequestListenerSlot::Completed(std::string const& uri, std::string const& location) {
    With([&](HTTPRequestListener& host) { host.OnFileReceiveCompleted(uri, location); });
}

void RequestListenerSlot::Failed(std::string const& uri, std::string const& location) {
    With([&](HTTPRequestListener& host) {
        VRX_LOG(vrx_utils::log::ADAPTATION, vrx_utils::log::LEVEL_D,
                "Callback onFileReceiveFailed is called!!!");
        host.OnFileReceiveFailed(uri, location);
    });
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
