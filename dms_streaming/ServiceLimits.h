#ifndef VRX_DMS_STREAMING_SERVICELIMITS_H
#define VRX_DMS_STREAMING_SERVICELIMITS_H

#include <chrono>

// The media service's idle limits, each named once. The code that enforces
// one names it; tests that wait on one name it too.
namespace mediasharedevice {
namespace dms_streaming {

// A GET reader that takes nothing for this long is ended, its connection
// closed: longer than a player stays paused (GetServerSession).
constexpr std::chrono::milliseconds kReaderIdleLimit = std::chrono::minutes(15);
// A live stream that has started no piece for this long ends its session
// (RvfLiveStream).
constexpr std::chrono::milliseconds kLiveIdleTimeout{10000};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
