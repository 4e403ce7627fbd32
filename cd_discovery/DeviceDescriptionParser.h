#ifndef VRX_CD_DISCOVERY_DEVICEDESCRIPTIONPARSER_H
#define VRX_CD_DISCOVERY_DEVICEDESCRIPTIONPARSER_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "cd_discovery/DeviceInfo.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace cd_discovery {

// Largest X_MaxAge, in seconds, whose millisecond value fits an int.
constexpr int kMaxMaxAgeSeconds = 2147483;

// Fills `info` from a UPnP device description (UPnP Device Architecture
// 1.1, 2.3): deviceType, friendlyName, UDN, X_MaxAge (seconds, stored as
// milliseconds), the icons and each service's serviceType and SCPDURL of
// the root device; embedded devices (deviceList) are skipped. Values are
// the elements' raw text, untrimmed; element names compare exactly.
//
// A pure function of `xml`: no I/O, no shared state. 1 on success; -1 for
// a text that does not parse or whose root element has no children, with
// `info` left partly filled. A null `info` gets a new record.
VRX_API int XMLParseDeviceDescription(const std::string& xml, boost::shared_ptr<DeviceInfo>& info);

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
