#ifndef VRX_HOST_CORE_HOSTCOREAPI_H
#define VRX_HOST_CORE_HOSTCOREAPI_H

#include "host_core/CoreSettings.h"
#include "utils/Export.h"

// Starts and stops the library for a host (the JNI bridge, the host
// program) in its one order. Call both from one controlling thread; neither
// throws. Each step logs its result under module DMS at level I.
namespace vrx_upnp {
namespace host_core {

// In this order: log levels and tag; the network layer (with `upnp`: the
// framework core, which also starts the timer service and the network
// layer's threads); the interface selection, then `report_interfaces`;
// with `upnp`: its servers, discovery with control and eventing, and the
// framework's start; the interface monitor (`monitor`); the streaming
// manager. Every step runs whatever the ones before it returned.
VRX_API CoreStart InitializeCore(const CoreSettings& settings);

// With the settings InitializeCore was given, in this order: the streaming
// manager; the interface monitor (`monitor`); then either the framework core
// (`upnp`: byebyes, profiles, timer service, network layer), or the network
// layer and the timer service that blocking client requests start, unless
// a framework core in this process owns it. Returns the last step's result.
VRX_API int TerminateCore(const CoreSettings& settings);

}  // namespace host_core
}  // namespace vrx_upnp

#endif
