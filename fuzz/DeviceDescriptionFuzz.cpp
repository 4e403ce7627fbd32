// The device description parser on any text: it must stay within its input
// and fill only what the document holds.

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cd_discovery/DeviceDescriptionParser.h"
#include "fuzz/QuietLog.h"

namespace cdd = vrx_upnp::cd_discovery;

VRX_FUZZ_QUIET_LOG_INITIALIZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    boost::shared_ptr<cdd::DeviceInfo> info(new cdd::DeviceInfo());
    const int result = cdd::XMLParseDeviceDescription(xml, info);
    if (result != 1 && result != -1) {
        __builtin_trap();
    }
    if (info->maxAge < 0 || info->maxAge % 1000 != 0) {
        __builtin_trap();
    }
    for (const auto& icon : info->icons) {
        if (!icon) {
            __builtin_trap();
        }
    }
    return 0;
}
