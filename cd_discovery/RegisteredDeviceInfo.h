#ifndef VRX_CD_DISCOVERY_REGISTEREDDEVICEINFO_H
#define VRX_CD_DISCOVERY_REGISTEREDDEVICEINFO_H

#include <string>
#include "utils/Export.h"

namespace vrx_upnp {
namespace cd_discovery {

// Result of RegisterDevice.
struct VRX_API RegisteredDeviceInfo {
    int handlerId = 0;  // the device's handle for the other calls (1, 2, 3, ...)
    std::string udn;    // "uuid:..." as announced
};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
