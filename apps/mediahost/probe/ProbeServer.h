#ifndef VRX_APPS_MEDIAHOST_PROBESERVER_H
#define VRX_APPS_MEDIAHOST_PROBESERVER_H

#include <chrono>
#include <string>

#include "apps/mediahost/catalog/ProbeMessage.h"

namespace mediahost {

// The probe helper's loop: reads ProbeMessage requests from one file
// descriptor, answers each on another, one at a time, until its input ends
// or stays quiet for kIdleExit.
class ProbeServer {
  public:
    // The host stops an idle helper after ProbeHelperPool::kIdleTime; this
    // is for a host that can no longer do so (stopped, not ended).
    static constexpr std::chrono::seconds kIdleExit{60};

    // Exit codes of the helper program.
    static constexpr int kDone = 0;      // input ended or idle
    static constexpr int kBadInput = 2;  // a malformed request
    static constexpr int kWriteFailed = 3;

    ProbeServer(int in, int out) : in_(in), out_(out) {}
    int Run();

    // The answer to one request body (pure but for FFmpeg's file reads).
    static std::string Answer(const ProbeMessage::Fields& request);

  private:
    bool WriteAll(const std::string& data) const;

    int in_;
    int out_;
};

}  // namespace mediahost

#endif
