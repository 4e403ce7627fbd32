#ifndef VRX_CD_DISCOVERY_CDDEVICEICON_H
#define VRX_CD_DISCOVERY_CDDEVICEICON_H

#include <string>
#include "utils/Export.h"

namespace vrx_upnp {
namespace cd_discovery {

// One icon of a device description's iconList, values as written there.
struct VRX_API CDDeviceIcon {
    std::string mimetype;
    std::string width;
    std::string height;
    std::string depth;
    std::string url;  // relative to the device folder: a leading "/" is removed
};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
