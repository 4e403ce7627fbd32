#include "dms_streaming/RequestListenerSlot.h"

#include <utility>

#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

// Listener calls this thread is inside of. A Set or Clear made from one
// does not wait: it would wait for itself, or for another thread's call
// that waits for this one in turn.
thread_local int t_call_depth = 0;

}  // namespace

void RequestListenerSlot::Set(HTTPRequestListener* listener) {
    if (listener != nullptr) {
        // The caller owns it: nothing is deleted when the last copy goes.
        Replace(ListenerPtr(listener, [](HTTPRequestListener*) {}));
    }
}

void RequestListenerSlot::Set(ListenerPtr listener) {
    if (listener) {
        Replace(std::move(listener));
    }
}

void RequestListenerSlot::Clear() {
    Replace(ListenerPtr());
}

void RequestListenerSlot::Replace(ListenerPtr listener) {
    ListenerPtr previous;
    std::unique_lock<std::mutex> lock(mutex_);
    previous.swap(listener_);
    listener_ = std::move(listener);
    set_ = listener_ != nullptr;
    const std::uint64_t generation = ++generation_;
    if (t_call_depth == 0) {
        calls_ended_.wait(lock, [&] { return !EarlierCallsLocked(generation); });
    }
    lock.unlock();
    // `previous` is released here, outside the lock.
}

bool RequestListenerSlot::EarlierCallsLocked(std::uint64_t generation) const {
    // Generations only grow, and ended ones leave the map.
    return !running_.empty() && running_.begin()->first < generation;
}

void RequestListenerSlot::EndCall(std::uint64_t generation) {
    --t_call_depth;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = running_.find(generation);
    if (it != running_.end() && --it->second == 0) {
        running_.erase(it);
    }
    calls_ended_.notify_all();
}

template <typename Call>
void RequestListenerSlot::With(Call call) {
    ListenerPtr listener;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!listener_) {
            return;
        }
        listener = listener_;
        generation = generation_;
        ++running_[generation];
    }
    ++t_call_depth;
    // Ended however the call leaves: an exception of the host still lets
    // a waiting Set or Clear go on.
    struct End {
        RequestListenerSlot* slot;
        std::uint64_t generation;
        ~End() { slot->EndCall(generation); }
    } end{this, generation};
    call(*listener);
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
