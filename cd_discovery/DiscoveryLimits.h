#ifndef VRX_CD_DISCOVERY_DISCOVERYLIMITS_H
#define VRX_CD_DISCOVERY_DISCOVERYLIMITS_H

#include <chrono>
#include <cstddef>

// The times and byte limits of discovery, each named once. The code that enforces one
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

// Icons larger than kMaxIconBytes are not served: they are read whole into
// memory (DescriptionServing). The longest language tag echoed as
// Content-Language is kMaxContentLanguageBytes: RFC 5646, 4.4.1 asks every
// implementation to take tags of up to 35 characters.
constexpr long long kMaxIconBytes = 16LL * 1024 * 1024;
constexpr std::size_t kMaxContentLanguageBytes = 35;

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
