#include "dms_streaming/RvfLiveStream.h"

#include <exception>

#include "dms_streaming/ServiceLimits.h"
#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

constexpr int kModule = vrx_utils::log::ADAPTATION;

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

}  // namespace

RvfLiveStream::RvfLiveStream(RvfSessionControl control)
    : control_(std::move(control)),
      idle_timer_(ExpireWithNotice(control_)),
      waiting_(std::make_shared<std::atomic<bool>>(false)) {}

RvfLiveStream::~RvfLiveStream() {
    std::shared_ptr<boost::asio::steady_timer> timer;
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        timer = wait_.lock();
    }
    if (timer) {
        // Its handler finds the stream gone and resumes nothing.
        timer->cancel();
    }
    reader_.Close();
}

bool RvfLiveStream::OpenRvfFile(const std::string& path) {
    return reader_.OpenRvfFile(path);
}

void RvfLiveStream::Close() {
    reader_.Close();
}

RvfLiveStream::Piece RvfLiveStream::ProducePiece(char* buffer, long long read_size,
                                                 long long& count) {
    count = 0;
    if (waiting_->load()) {
        // Only the timer resumes a wait; nothing was asked to be sent.
        VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "RVF piece asked for during a wait");
        return Piece::kPending;
    }
    for (;;) {
        switch (phase_) {
            case Phase::kStart: {
                if (!reader_.buffer_loaded()) {
                    phase_ = Phase::kFill;
                    break;
                }
                std::chrono::milliseconds delay = reader_.PacingDelay();
                if (delay.count() > 0) {
                    phase_ = Phase::kPaced;
                    return Wait(delay);
                }
                phase_ = Phase::kRead;
                break;
            }
            case Phase::kFill: {
                RvfStep step = reader_.WaitForInitialBufferLoading();
                if (step.outcome == RvfStep::kWait) {
                    return Wait(step.wait);
                }
                if (step.outcome == RvfStep::kFailed) {
                    phase_ = Phase::kStart;
                    reader_.Close();
                    return Piece::kFailed;
                }
                reader_.set_buffer_loaded(true);
                phase_ = Phase::kRead;
                break;
            }
            case Phase::kPaced:
                phase_ = Phase::kRead;
                break;
            case Phase::kRead:
                // Once per piece: a piece that waits through an underflow
                // still ends the session 10 s after it was begun.
                idle_timer_.Restart(static_cast<int>(kLiveIdleTimeout.count()));
                phase_ = Phase::kReading;
                break;
            case Phase::kReading: {
                long long length = 0;
                RvfStep step = reader_.SeekResponseHandlingRvf(buffer, read_size, length, count);
                if (step.outcome == RvfStep::kWait) {
                    return Wait(step.wait);
                }
                phase_ = Phase::kStart;
                if (step.outcome == RvfStep::kFailed) {
                    VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "SeekResponseHandlingRvf failed!");
                    return Piece::kFailed;
                }
                // Counted from here rather than from the start of the
                // lookup: after an underflow the next block must not follow
                // this one at once.
                reader_.StartPacingInterval();
                return Piece::kReady;
            }
        }
    }
}

RvfLiveStream::Piece RvfLiveStream::Wait(std::chrono::milliseconds delay) {
    if (!ResumeAfter(delay)) {
        VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "RVF wait failed: the connection has gone");
        phase_ = Phase::kStart;
        reader_.Close();
        return Piece::kFailed;
    }
    return Piece::kPending;
}

bool RvfLiveStream::ResumeAfter(std::chrono::milliseconds delay) {
    boost::asio::any_io_executor executor;
    if (control_.executor) {
        executor = control_.executor();
    }
    if (!executor) {
        return false;
    }
    try {
        auto timer = std::make_shared<boost::asio::steady_timer>(executor, delay);
        std::weak_ptr<std::atomic<bool>> waiting = waiting_;
        std::function<void()> resume = control_.resume_session;
        waiting_->store(true);
        timer->async_wait([timer, waiting, resume](const boost::system::error_code& error) {
            std::shared_ptr<std::atomic<bool>> flag = waiting.lock();
            if (error || !flag) {
                return;  // cancelled, or the stream has gone
            }
            flag->store(false);
            if (!resume) {
                return;
            }
            try {
                resume();
            } catch (const std::exception& e) {
                VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "RVF resume failed: %s", e.what());
            }
        });
        std::lock_guard<std::mutex> lock(wait_mutex_);
        wait_ = timer;
    } catch (const std::exception& e) {
        waiting_->store(false);
        VRX_LOG(kModule, vrx_utils::log::LEVEL_E, "RVF timer failed: %s", e.what());
        return false;
    }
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
