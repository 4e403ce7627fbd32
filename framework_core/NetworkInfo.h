#ifndef VRX_FRAMEWORK_CORE_NETWORKINFO_H
#define VRX_FRAMEWORK_CORE_NETWORKINFO_H

#include "utils/Export.h"

namespace vrx_upnp {
namespace framework_core {

// One node of the interface list handed to callers. Nodes and strings come
// from malloc; release the whole list with FreeInterfaceList.
struct VRX_API NetworkInfo {
    char* name;  // interface name, NUL-terminated, or null
    char* ip;    // dotted IPv4 address, NUL-terminated, or null
    NetworkInfo* next;
};

}  // namespace framework_core
}  // namespace vrx_upnp

#endif
