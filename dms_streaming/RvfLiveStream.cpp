#include "dms_streaming/RvfLiveStream.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include <boost/thread/exceptions.hpp>

#include "utils/Log.h"
#include "utils/Timer.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

using vrx_upnp::utils::Timer;
constexpr int kModule = vrx_utils::log::ADAPTATION;

// The idle timer's user pointer: owned by the pending timer, released by
// whoever ends it (the callback, or the Cancel that gets it back).
struct RvfTimerIds {
    long server_id;
    long session_id;
    std::function<void()> expire;
};

void RealSleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

RvfRingReaderHooks ReaderHooks(const RvfSessionControl& control,
                               const std::function<void(int)>& sleep) {
    RvfRingReaderHooks hooks;
    hooks.sleep = sleep;
    hooks.still_wanted = control.session_exists;
    return hooks;
}

Timer* TimerService() {
    try {
        return Timer::GetInstance();
    } catch (const boost::thread_resource_error&) {
        return nullptr;
    }
}

}  // namespace

RvfLiveStream::RvfLiveStream(RvfSessionControl control)
    : RvfLiveStream(std::move(control), std::function<void(int)>()) {}

RvfLiveStream::RvfLiveStream(RvfSessionControl control, std::function<void(int)> sleep)
    : control_(std::move(control)),
      sleep_(sleep ? std::move(sleep) : std::function<void(int)>(RealSleep)),
      reader_(ReaderHooks(control_, sleep_)) {}

RvfLiveStream::~RvfLiveStream() {
    reader_.Close();
    CancelIdleTimer();
}

bool RvfLiveStream::OpenRvfFile(const std::string& path) {
    return reader_.OpenRvfFile(path);
}

void RvfLiveStream::Close() {
    reader_.Close();
}

bool RvfLiveStream::ProducePiece(char* buffer, long long read_size, long long& count) {
    count = 0;
    if (!reader_.buffer_loaded()) {
        if (!reader_.WaitForInitialBufferLoading()) {
            reader_.Close();
            return false;
        }
        reader_.set_buffer_loaded(true);
    } else {
        int delay = reader_.PacingDelayMs();
        if (delay > 0) {
            sleep_(delay);
        }
    }
    RestartIdleTimer();
    long long length = 0;
    if (!reader_.SeekResponseHandlingRvf(buffer, read_size, length, count)) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "SeekResponseHandlingRvf failed!");
        return false;
    }
    // Counted from here rather than from the start of the lookup: after an
    // underflow the next block must not follow this one at once.
    reader_.StartPacingInterval();
    return true;
}

void RvfLiveStream::OnStartRecording() {
    VRX_LOG(kModule, vrx_utils::log::LEVEL_D, "OnStartRecording");
}

void RvfLiveStream::OnStopRecording() {
    reader_.OnStopRecording();
}

void RvfLiveStream::RestartIdleTimer() {
    Timer* timers = TimerService();
    if (timers == nullptr) {
        return;
    }
    CancelIdleTimer();
    auto* ids = new RvfTimerIds{control_.server_id, control_.session_id, control_.expire_session};
    timer_active_ = true;
    timer_id_ = timers->Start(kIdleTimeoutMs, &RvfOnTimerExpiry, ids);
    if (timer_id_ == 0) {
        // The timer service is shutting down: nothing will fire.
        delete ids;
        timer_active_ = false;
        timer_id_ = -1;
    }
}

void RvfLiveStream::CancelIdleTimer() {
    if (!timer_active_) {
        return;
    }
    timer_active_ = false;
    Timer* timers = TimerService();
    void* data = nullptr;
    if (timers != nullptr) {
        timers->Cancel(timer_id_, &data);
    }
    // Null when the timer has fired: its callback released the record.
    delete static_cast<RvfTimerIds*>(data);
    timer_id_ = -1;
}

void RvfOnTimerExpiry(int, void* ids) {
    std::unique_ptr<RvfTimerIds> owned(static_cast<RvfTimerIds*>(ids));
    if (!owned) {
        return;
    }
    VRX_LOG(kModule, vrx_utils::log::LEVEL_S,
            "Rvf Timer Expired. Closing session... server id: %ld, session id: %ld",
            owned->server_id, owned->session_id);
    if (!owned->expire) {
        return;
    }
    // Stopping the session takes the registry's locks; doing that under the
    // timer service's lock would order the two locks both ways.
    std::function<void()> expire = std::move(owned->expire);
    try {
        std::thread(expire).detach();
    } catch (const std::system_error&) {
        expire();
    }
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
