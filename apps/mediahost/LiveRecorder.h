#ifndef VRX_APPS_MEDIAHOST_LIVERECORDER_H
#define VRX_APPS_MEDIAHOST_LIVERECORDER_H

#include <string>

namespace mediahost {

// The host's side of the recorder (apps/rvfrecorder) that fills a live
// ring. The recorder keeps "RING.pid" next to the ring: its process id and
// a generation that it raises each time it has emptied the ring to start a
// fresh one (on SIGHUP, from the start of its input).
class LiveRecorder {
  public:
    static constexpr int kAnswerLimitMs = 5000;

    explicit LiveRecorder(std::string ring) : ring_(std::move(ring)) {}

    static std::string PidFileOf(const std::string& ring) { return ring + ".pid"; }

    // Asks the recorder for a fresh ring and waits until it has emptied the
    // old one, so that a new viewer never reads blocks of an earlier pass.
    // False when no recorder runs or none answers within kAnswerLimitMs.
    bool RequestFreshRing() const;

  private:
    std::string ring_;
};

}  // namespace mediahost

#endif
