/*
 * Brings the library up and takes it down along one of two paths: with `upnp` the framework core
 * owns the network layer, without it the network layer is driven directly. Starting gathers the
 * step results in a CoreStart and undoes nothing on failure, so the caller has to look at the
 * fields. No state is kept between start and stop. Stopping picks its steps from the settings
 * passed in, so other settings would end a different set of modules than was started.
 */
#include "host_core/HostCoreApi.h"

#include "framework_core/ApplicationInterfaceApi.h"
#include "framework_core/FrameworkCore.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLayerApi.h"
#include "streaming/StreamingAPI.h"
#include "utils/Log.h"
#include "utils/Timer.h"

#define CORE_LOG(...) VRX_LOG(vrx_utils::log::DMS, vrx_utils::log::LEVEL_I, __VA_ARGS__)

namespace vrx_upnp {
namespace host_core {

namespace {

namespace fc = vrx_upnp::framework_core;
namespace lg = vrx_utils::log;
namespace nl = vrx_upnp::network_layer;

// A failure here is only logged; it reaches neither CoreStart nor the caller.
void SetLogLevels(const CoreSettings& settings) {
    if (lg::SetDebugAndModuleLevel(lg::ALL, settings.log_level) != 0) {
        VRX_LOG(lg::DMS, lg::LEVEL_D, "Set Debug And Module Level failed.");
    }
    if (lg::SetTagLevel(settings.log_tag) != 0) {
        VRX_LOG(lg::DMS, lg::LEVEL_D, "Set Tag Level failed.");
    }
}

// The framework's servers, discovery with control and eventing, its start;
// the first failure ends the sequence.
int StartUpnp(const UpnpPorts& ports) {
    // If this returns 5, say, both later calls are skipped and 5 is returned; the code alone does
    // not tell which of the three steps failed.
    int result = fc::ConfigureServers(ports.tcp, ports.multicast, ports.udp, false);
    if (result == 0) {
        result = fc::InitializeUPnP(fc::CD_DISCOVERY_AND_CONTROL);
    }
    if (result == 0) {
        result = fc::StartFrameworkCore();
    }
    return result;
}

}  // namespace

// A step that the settings leave out keeps its initial 0, so 0 in `upnp` or `monitor` means either
// success or not requested.
CoreStart InitializeCore(const CoreSettings& settings) {
    CoreStart start;
    SetLogLevels(settings);
    if (settings.upnp) {
        start.network_layer = fc::InitFrameworkCore(settings.log_tag);
        CORE_LOG("InitFrameworkCore result = %d", start.network_layer);
        // The framework core sets levels of its own; ours follow.
        SetLogLevels(settings);
    } else {
        start.network_layer = nl::InitializeNetworkLayer();
        CORE_LOG("InitializeNetworkLayer result = %d", start.network_layer);
    }
    for (const std::string& name : settings.interfaces) {
        fc::ConfigureApplicationOnInterface(name.c_str());
    }
    // Calling an empty std::function throws std::bad_function_call, hence the test.
    if (settings.report_interfaces) {
        settings.report_interfaces();
    }
    if (settings.upnp) {
        start.upnp = StartUpnp(settings.upnp_ports);
        CORE_LOG("StartFrameworkCore result = %d", start.upnp);
    }
    if (settings.monitor) {
        start.monitor = nl::InitializeNetworkMonitor();
        CORE_LOG("InitializeNetworkMonitor result = %d", start.monitor);
    }
    start.streaming_manager = vrx_upnp::streaming::InitializeStreamingManager();
    CORE_LOG("InitializeStreamingManager result = %d", start.streaming_manager);
    return start;
}

int TerminateCore(const CoreSettings& settings) {
    CORE_LOG("TerminateStreamingManager result = %d",
             vrx_upnp::streaming::TerminateStreamingManager());
    if (settings.monitor) {
        CORE_LOG("TerminateNetworkMonitor result = %d", nl::TerminateNetworkMonitor());
    }
    // Returns early: the network layer and timer calls below belong to the path without the
    // framework.
    if (settings.upnp) {
        int result = fc::TerminateFrameworkCore();
        CORE_LOG("TerminateFrameworkCore result = %d", result);
        return result;
    }
    int result = nl::TerminateNetworkLayer();
    CORE_LOG("TerminateNetworkLayer result = %d", result);
    // A blocking client request starts the timer service; end it too,
    // unless a framework core in this process owns it (it ends it itself).
    if (fc::GetFrameworkStartType() == -1) {
        vrx_upnp::utils::Timer::TerminateManager();
    }
    return result;
}

}  // namespace host_core
}  // namespace vrx_upnp
