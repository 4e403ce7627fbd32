#ifndef VRX_CD_DISCOVERY_DEVICEINFO_H
#define VRX_CD_DISCOVERY_DEVICEINFO_H

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

#include "cd_discovery/CDDeviceIcon.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace cd_discovery {

// One registered device. Shared by pointer; its fields are guarded by the
// DeviceInfoList mutex, and work outside that lock uses a copy.
struct VRX_API DeviceInfo {
    std::string udn;             // "uuid:" and the UUID text
    std::string descriptionUrl;  // URL path of the description, also the LOCATION path
    std::string deviceType;
    std::string friendlyName;
    std::string userAgent;   // sent with description responses
    int aliveTimerId = 0;    // running alive timer, 0 when none
    int handlerId = 0;       // given by DeviceInfoList::Add
    int listenerId = 0;      // TCP pattern registration of the description URLs
    int maxAge = 0;          // milliseconds
    std::string devicePath;  // folder holding "DeviceDescription.xml"
    std::list<std::string> serviceTypes;
    std::list<std::string> scpdUrls;  // leading "/" removed, parallel to serviceTypes
    std::list<boost::shared_ptr<CDDeviceIcon>> icons;
    bool started = true;  // advertising; registration clears it until StartDevice
};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
