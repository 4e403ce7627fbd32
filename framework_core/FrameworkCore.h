#ifndef VRX_FRAMEWORK_CORE_FRAMEWORKCORE_H
#define VRX_FRAMEWORK_CORE_FRAMEWORKCORE_H

#include <string>
#include "utils/Export.h"

// Entry layer of the UPnP device framework: brings logging, the network
// layer, the timer service, the interface monitor and the UPnP profiles up
// and down in a fixed order. Free functions for one controlling thread;
// none throws.
//
// Status codes: 0 success; 1 invalid argument or profile; 100 already
// initialised; 101 not initialised (or, where a started framework is
// needed, not started). Other values pass through from the network layer
// and from discovery (6001, a byebye that did not go out).
//
// Usual order: InitFrameworkCore, ConfigureServers, InitializeUPnP,
// StartFrameworkCore, StartNetworkMonitor, ... , TerminateFrameworkCore
// (which stops the network layer, sends the SSDP byebyes, ends the
// profiles and the timer service and terminates the network layer). The
// whole sequence may be repeated in one process.
namespace vrx_upnp {
namespace framework_core {

// UPnP profiles. Only 2 and 4 are implemented here; 3, 5 and 6 are
// control-point profiles, accepted and stored but not initialised. Any int
// value may be passed.
enum eInitType : int {
    CD_DISCOVERY_ONLY = 2,
    CD_DISCOVERY_AND_CONTROL = 4,
};

// -1 not initialised, 0 initialised and stopped, 1 started.
VRX_API int GetFrameworkStartType();
// -1 no profile, else the last type InitializeUPnP accepted.
VRX_API int GetProfileStartType();

// 100 when initialised already; else the result of InitializeNetworkLayer
// (the timer service and the network layer's threads are started either
// way).
VRX_API int InitFrameworkCore(std::string tag);
// Configures the TCP server, the UPnP multicast server (and, with
// `joinSecondGroup`, 239.255.255.177 on the same port) and the UDP server;
// a port of 0 skips that server. Stops at the first failure and returns
// it; 101 when not initialised.
VRX_API int ConfigureServers(int tcpPort, int upnpMulticastPort, int udpPort, bool joinSecondGroup);
// 101 not initialised; 100 a profile is initialised; 1 for -1, 0, 1;
// else 0 (2: discovery; 4: discovery, control and eventing).
VRX_API int InitializeUPnP(eInitType type);
VRX_API int StartFrameworkCore();
// 101 when not initialised; else InitializeNetworkMonitor's result.
VRX_API int StartNetworkMonitor();
// 101 unless started; else the network layer's result.
VRX_API int ConfigureMulticastSupport(bool enable);
// 0 for profiles 3, 5 and 6; else 101.
VRX_API int ConfigureAutoRescanFeature(bool enable);
// Keep nothing: they only log, and return 0. The user agent sent is the
// per-device one of discovery.
VRX_API int SetDefaultUserAgent(const std::string& agent);
VRX_API int GetDefaultUserAgent(std::string& agent);
// Forwarded to the network layer whatever the state.
VRX_API int NotifyNICAdded(const std::string& name, const std::string& ip,
                           const std::string& netmask);
VRX_API int NotifyNICRemoved(const std::string& name);
VRX_API int StopNetworkMonitor();
// 101 unless started.
VRX_API int StopFrameworkCore();
// Ends the initialised profile (discovery sends its byebyes); the profile
// is reset whatever happens. 0, or discovery's Terminate result (6001 when
// a device's byebye did not go out, as with no interface up).
VRX_API int TerminateUPnP();
// 101 when not initialised; else TerminateNetworkLayer's result when it
// failed, otherwise TerminateUPnP's.
VRX_API int TerminateFrameworkCore();

}  // namespace framework_core
}  // namespace vrx_upnp

#endif
