#ifndef VRX_CD_DISCOVERY_DISCOVERYLIMITS_H
#define VRX_CD_DISCOVERY_DISCOVERYLIMITS_H

#include <chrono>

// The times of discovery, each named once. The code that enforces one
// names it; tests that wait on one name it too.
namespace vrx_upnp {
namespace cd_discovery {

// Advertisement lifetime of a device whose description has no X_MaxAge
// (DeviceInfo::maxAge, in milliseconds).
constexpr std::chrono::milliseconds kDefaultMaxAge{1800000};
// Pause between the byebye of a (re)start and its first alive.
constexpr std::chrono::milliseconds kFirstAliveDelay{200};
// Pause between the two rounds of an alive pair.
constexpr std::chrono::milliseconds kAliveRoundPause{205};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
