#ifndef VRX_FRAMEWORK_CORE_APPLICATIONINTERFACEAPI_H
#define VRX_FRAMEWORK_CORE_APPLICATIONINTERFACEAPI_H

#include "framework_core/NetworkInfo.h"
#include "utils/Export.h"

// Choosing the network interfaces the application works on, and reading
// back the active ones. The selection itself lives in the interface monitor
// (network_layer/NetworkInterfaceApi.h); these work whether or not the
// framework core is initialised, take no lock of their own and never throw.
namespace vrx_upnp {
namespace framework_core {

constexpr int kInterfaceSuccess = 0;
// Invalid argument, or no interface available.
constexpr int kInterfaceFailure = 1;

// Selects `name` (kept as a name until such an interface appears). `name`
// must not be null. Always 0.
VRX_API int ConfigureApplicationOnInterface(const char* name);
// Selects every known interface and every one found later. Always 0.
VRX_API int ConfigureApplicationOnAllInterfaces();
// Builds the list of active selected interfaces, in the monitor's table
// order, into *list, which must be an empty (null) head. 0 with the list
// set (the caller frees it with FreeInterfaceList); 1 for a null `list`, a
// non-empty head (left untouched), no active selected interface, or an
// allocation failure (the head then stays null).
VRX_API int GetAvailableNetworkInterfaces(NetworkInfo** list);
// Frees every node from `list` to the end and their strings; null is fine.
VRX_API void FreeInterfaceList(NetworkInfo* list);

}  // namespace framework_core
}  // namespace vrx_upnp

#endif
