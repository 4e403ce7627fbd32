#ifndef VRX_CD_DISCOVERY_DISCOVERYRESULT_H
#define VRX_CD_DISCOVERY_DISCOVERYRESULT_H

namespace vrx_upnp {
namespace cd_discovery {

// Result codes of the discovery functions.
constexpr int kDiscoveryOk = 0;
// Not found, not parsable, or a failed pattern registration.
constexpr int kDiscoveryFailed = 1;
// SendAlive of a device that is not started.
constexpr int kDiscoveryNotStarted = 1;
constexpr int kDiscoveryFileError = 6000;
constexpr int kDiscoveryByeByeFailed = 6001;
// Device record missing or its description unusable.
constexpr int kDiscoveryDeviceMissing = 6002;

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
