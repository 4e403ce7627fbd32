#ifndef VRX_DMS_STREAMING_RVFLIVESTREAM_H
#define VRX_DMS_STREAMING_RVFLIVESTREAM_H

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "dms_streaming/RvfRingReader.h"
#include "dms_streaming/SessionControl.h"
#include "dms_streaming/SessionIdleTimer.h"
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// The live stream uses the session's control: its waits are timers on the
// connection's executor that resume the session, and an idle stream
// expires the session.
using RvfSessionControl = SessionControl;

// The live-recording side of a GET session for "livestream.avi": produces
// one piece per call from the ring file, paced at most one block per
// 67.133 ms, and ends the session through its control when no piece has
// been started for 10 seconds.
//
// Nothing here sleeps: the wait for the initial fill (30 ms steps within
// 10 s), the pacing and the lookups through an underflow (20 ms steps) are
// each a steady timer on the executor of the session's connection. The
// call that meets one returns kPending; when the timer is due the session
// is resumed (control.resume_session, on that connection's worker) and
// calls ProducePiece again. Meanwhile the worker serves its other
// connections, and a client that closes is reported by the streaming
// layer at once: its session ends, and the destructor cancels the timer.
//
// ProducePiece comes from one side at a time: the payload_sent of the last
// piece, or the resumption after a wait (the session has only one of them
// outstanding). OnStartRecording and OnStopRecording may come from a host
// thread meanwhile.
class VRX_API RvfLiveStream {
  public:
    enum class Piece {
        kReady,    // a piece is in the buffer
        kPending,  // a wait is due: the session is resumed when it is over
        kFailed,   // the stream cannot go on
    };

    explicit RvfLiveStream(RvfSessionControl control);
    // Closes the ring file, cancels a pending wait and the idle timer.
    ~RvfLiveStream();
    RvfLiveStream(const RvfLiveStream&) = delete;
    RvfLiveStream& operator=(const RvfLiveStream&) = delete;

    bool OpenRvfFile(const std::string& path);
    void Close();

    // The next piece of the stream into `buffer` (at most `read_size`
    // bytes): waits for the initial fill first, and again after the
    // recorder stopped; otherwise paces. Restarts the idle timer once per
    // piece. kReady with `count` bytes; kPending: call again, with the same
    // buffer, when resumed; kFailed (the ring file is then closed): the
    // caller ends the response and the session.
    Piece ProducePiece(char* buffer, long long read_size, long long& count);

    void OnStartRecording();
    void OnStopRecording();

    RvfRingReader& reader() { return reader_; }

  private:
    enum class Phase {
        kStart,    // a new piece: fill, pace or read
        kFill,     // waiting for the initial fill
        kPaced,    // the pacing wait is over
        kRead,     // the piece's lookup starts
        kReading,  // waiting for the next block (underflow, re-created ring)
    };

    // Arms the timer that resumes the session after `delay`; false when
    // the connection has gone.
    bool ResumeAfter(std::chrono::milliseconds delay);
    Piece Wait(std::chrono::milliseconds delay);

    RvfSessionControl control_;
    RvfRingReader reader_;
    SessionIdleTimer idle_timer_;  // serving side and destructor only
    Phase phase_ = Phase::kStart;  // serving side only
    // Set while a wait is armed, cleared by its timer before the session
    // is resumed; its handlers hold it weakly, so that one that fires after
    // the stream has gone resumes nothing.
    const std::shared_ptr<std::atomic<bool>> waiting_;
    std::mutex wait_mutex_;
    // The armed timer, owned by its own handler (and so destroyed with the
    // executor's context if that goes first).
    std::weak_ptr<boost::asio::steady_timer> wait_;  // guarded by wait_mutex_
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
