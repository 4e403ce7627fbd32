#ifndef VRX_DMS_STREAMING_RVFLIVESTREAM_H
#define VRX_DMS_STREAMING_RVFLIVESTREAM_H

#include <functional>
#include <string>

#include "dms_streaming/RvfRingReader.h"
#include "dms_streaming/SessionControl.h"
#include "dms_streaming/SessionIdleTimer.h"

namespace mediasharedevice {
namespace dms_streaming {

// The live stream uses the session's control: "still wanted" stops its
// waits, and an idle stream expires the session.
using RvfSessionControl = SessionControl;

// The live-recording side of a GET session for "livestream.avi": produces
// one piece per call from the ring file, paced at most one block per
// 67.133 ms, and ends the session through its control when no piece has
// been started for 10 seconds.
//
// Pieces are produced on the streaming thread that reports the previous
// one written; OnStartRecording and OnStopRecording may come from a host
// thread meanwhile.
class RvfLiveStream {
  public:
    static constexpr int kIdleTimeoutMs = 10000;

    explicit RvfLiveStream(RvfSessionControl control);
    // For tests: the reader's waits go through `sleep`.
    RvfLiveStream(RvfSessionControl control, std::function<void(int)> sleep);
    // Closes the ring file and cancels the idle timer.
    ~RvfLiveStream();
    RvfLiveStream(const RvfLiveStream&) = delete;
    RvfLiveStream& operator=(const RvfLiveStream&) = delete;

    bool OpenRvfFile(const std::string& path);
    void Close();

    // The next piece of the stream into `buffer` (at most `read_size`
    // bytes): waits for the initial fill first, and again after the
    // recorder stopped; otherwise paces. Restarts the idle timer. False when
    // the stream cannot go on (the ring file is then closed); the caller
    // ends the response and the session.
    bool ProducePiece(char* buffer, long long read_size, long long& count);

    void OnStartRecording();
    void OnStopRecording();

    RvfRingReader& reader() { return reader_; }

  private:
    RvfSessionControl control_;
    std::function<void(int)> sleep_;
    RvfRingReader reader_;
    SessionIdleTimer idle_timer_;  // serving thread and destructor only
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
