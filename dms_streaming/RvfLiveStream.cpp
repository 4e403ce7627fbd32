/*
 * Joins the ring reader, the pacing and the idle timer into one call per piece. The first piece
 * waits for the initial fill, later ones wait out the pacing delay, and then the timer is
 * restarted and the block looked up. Failures are returned to the caller, while a stalled stream
 * is ended from the timer through the session's control.
 */
#include "dms_streaming/RvfLiveStream.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

constexpr int kModule = vrx_utils::log::ADAPTATION;

void RealSleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The session's own end, with the line that tells why.
std::function<void()> ExpireWithNotice(const RvfSessionControl& control) {
    // Copied by value, so the callback holds no reference to the stream or its control.
    long server_id = control.server_id;
    long session_id = control.session_id;
    std::function<void()> expire = control.expire_session;
    return [server_id, session_id, expire] {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_S,
                "Rvf Timer Expired. Closing session... server id: %ld, session id: %ld", server_id,
                session_id);
        if (expire) {
            expire();
        }
    };
}

RvfRingReaderHooks ReaderHooks(const RvfSessionControl& control,
                               const std::function<void(int)>& sleep) {
    RvfRingReaderHooks hooks;
    hooks.sleep = sleep;
    hooks.still_wanted = control.session_exists;
    return hooks;
}

}  // namespace

RvfLiveStream::RvfLiveStream(RvfSessionControl control)
    : RvfLiveStream(std::move(control), std::function<void(int)>()) {}

// Members are built in the order of their declaration: reader_ copies its hooks from control_ and
// sleep_, which must come before it. An empty `sleep` selects the real one.
RvfLiveStream::RvfLiveStream(RvfSessionControl control, std::function<void(int)> sleep)
    : control_(std::move(control)),
      sleep_(sleep ? std::move(sleep) : std::function<void(int)>(RealSleep)),
      reader_(ReaderHooks(control_, sleep_)),
      idle_timer_(ExpireWithNotice(control_)) {}

RvfLiveStream::~RvfLiveStream() {
    reader_.Close();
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
        // No idle timeout has been started before the first piece, so this wait is not cut short
        // by it.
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
    // A piece that gets here at 3 s lets the session expire at 13 s, unless the next call reaches
    // this line first. That call's own wait or pacing counts towards the 10 seconds.
    idle_timer_.Restart(kIdleTimeoutMs);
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

}  // namespace dms_streaming
}  // namespace mediasharedevice
