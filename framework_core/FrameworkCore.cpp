/*
 * Brings the framework up and down by calling the network layer, the timer service, discovery and
 * control in a set order, and keeps just two state values of its own. One value tells whether the
 * framework is uninitialised, stopped or started; the other holds the selected profile type.
 * Several entry points test these values first and answer 101 or 100 without touching the layers
 * below. InitFrameworkCore has to succeed before servers, profiles or the monitor can be set up,
 * and TerminateFrameworkCore returns both values to -1 so that the sequence can start again.
 */
#include "framework_core/FrameworkCore.h"

#include <atomic>

#include "cd_control/CDControlApi.h"
#include "cd_discovery/CDDiscoveryApi.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLayerApi.h"
#include "utils/Log.h"
#include "utils/Timer.h"

namespace vrx_upnp {
namespace framework_core {

using vrx_utils::log::FRAMEWORK_CONTROLLER;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;

namespace {
constexpr int kOk = 0;
constexpr int kInvalid = 1;
constexpr int kAlreadyInitialised = 100;
constexpr int kNotInitialised = 101;
constexpr int kNotInitialisedState = -1;
constexpr int kStopped = 0;
constexpr int kStarted = 1;
constexpr char kSecondMulticastGroup[] = "239.255.255.177";

// Meant for one controlling thread; atomics keep a stray reader defined.
std::atomic<int> framework_start_type{kNotInitialisedState};
// Holds the raw type given to InitializeUPnP, so it can be a value for which no profile was
// brought up, such as 3 or 5.
std::atomic<int> profile_start_type{kNotInitialisedState};

bool IsControlPointProfile(int type) {
    return type == 3 || type == 5 || type == 6;
}

void InitializeDiscovery() {
    cd_discovery::Initialize();
}

int TerminateDiscovery() {
    const int result = cd_discovery::Terminate();
    VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_I, "cd_discovery Terminated");
    return result;
}
}  // namespace

int GetFrameworkStartType() {
    return framework_start_type.load();
}

int GetProfileStartType() {
    return profile_start_type.load();
}

int InitFrameworkCore(std::string tag) {
    if (framework_start_type.load() != kNotInitialisedState) {
        return kAlreadyInitialised;
    }
    const int result = network_layer::InitializeNetworkLayer();
    // The state moves to stopped only on success. After a failure it stays -1, so the guarded
    // calls keep answering 101 and InitFrameworkCore may be called again.
    if (result == kOk) {
        framework_start_type = kStopped;
    }
    if (vrx_utils::log::SetDebugAndModuleLevel(vrx_utils::log::ALL, 1) != 0) {
        VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_D, "Set Debug And Module Level failed.");
    }
    if (vrx_utils::log::SetTagLevel(tag) != 0) {
        VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_D, "Set Tag Level failed.");
    }
    // A timer failure is caught and logged here because these functions must not throw; it does
    // not change the returned result.
    try {
        utils::Timer::InitializeManager();
    } catch (const std::exception&) {
        VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_E, "Timer service could not be started");
    }
    network_layer::StartNetworkLayer();
    return result;
}

// Each step runs only while result is still 0, so the first failure is what the caller gets. With
// ports 0, 1900, 0 only the multicast part runs. Servers configured before a failure are not
// undone here.
int ConfigureServers(int tcpPort, int upnpMulticastPort, int udpPort, bool joinSecondGroup) {
    if (framework_start_type.load() == kNotInitialisedState) {
        return kNotInitialised;
    }
    int result = kOk;
    if (tcpPort != 0) {
        result = network_layer::ConfigureTCPServer(tcpPort, true);
    }
    if (result == kOk && upnpMulticastPort != 0) {
        result = network_layer::ConfigureUPnPMulticastServer(upnpMulticastPort, true);
        // The second group is joined only after the first succeeded, and not at all when the
        // multicast port is 0.
        if (result == kOk && joinSecondGroup) {
            result = network_layer::ConfigureMulticastServer(kSecondMulticastGroup,
                                                             upnpMulticastPort, true);
        }
    }
    if (result == kOk && udpPort != 0) {
        result = network_layer::ConfigureUDPServer(udpPort, true);
    }
    return result;
}

int InitializeUPnP(eInitType type) {
    if (framework_start_type.load() == kNotInitialisedState) {
        return kNotInitialised;
    }
    if (profile_start_type.load() != kNotInitialisedState) {
        return kAlreadyInitialised;
    }
    // These values stand for "no profile" in TerminateUPnP and LogUserAgentCall. Storing -1 would
    // also defeat the check above for a profile already initialised.
    if (type == -1 || type == 0 || type == 1) {
        return kInvalid;
    }
    if (type == CD_DISCOVERY_ONLY) {
        InitializeDiscovery();
    } else if (type == CD_DISCOVERY_AND_CONTROL) {
        InitializeDiscovery();
        cd_control::InitializeCDControl();
    } else {
        // Only logged: a type such as 3 is still stored below and 0 returned, and
        // ConfigureAutoRescanFeature relies on that. A further InitializeUPnP then gets 100 until
        // TerminateUPnP runs.
        VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_E, "Invalid framework type!");
    }
    profile_start_type = static_cast<int>(type);
    return kOk;
}

// Only changes the state and starts no thread or server itself; a repeated call returns 0 again.
int StartFrameworkCore() {
    if (framework_start_type.load() == kNotInitialisedState) {
        return kNotInitialised;
    }
    framework_start_type = kStarted;
    return kOk;
}

int StartNetworkMonitor() {
    if (framework_start_type.load() == kNotInitialisedState) {
        return kNotInitialised;
    }
    return network_layer::InitializeNetworkMonitor();
}

int ConfigureMulticastSupport(bool enable) {
    // Tests for started, not merely initialised, so a stopped framework gets 101 here too.
    if (framework_start_type.load() != kStarted) {
        return kNotInitialised;
    }
    return network_layer::ConfigureMulticastSupport(enable);
}

// The flag is not read; the answer depends on the stored profile alone.
int ConfigureAutoRescanFeature(bool /*enable*/) {
    if (IsControlPointProfile(profile_start_type.load())) {
        return kOk;
    }
    VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_E, "CP discovery not initialized");
    return kNotInitialised;
}

namespace {
// Changes nothing; the stored profile only selects which message is logged.
int LogUserAgentCall() {
    const int profile = profile_start_type.load();
    if (profile == -1 || profile == 0 || profile == 1) {
        VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_I, "Framework core not started!");
    } else {
        VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_E, "Invalid framework type!");
    }
    return kOk;
}
}  // namespace

int SetDefaultUserAgent(const std::string& /*agent*/) {
    return LogUserAgentCall();
}

int GetDefaultUserAgent(std::string& /*agent*/) {
    return LogUserAgentCall();
}

int NotifyNICAdded(const std::string& name, const std::string& ip, const std::string& netmask) {
    return network_layer::NotifyNICAdded(name, ip, netmask);
}

int NotifyNICRemoved(const std::string& name) {
    return network_layer::NotifyNICRemoved(name);
}

// Has no state check, unlike StartNetworkMonitor, so the call reaches the network layer even
// before InitFrameworkCore.
int StopNetworkMonitor() {
    return network_layer::TerminateNetworkMonitor();
}

// Only changes the state from started to stopped; a second call in a row gets 101.
int StopFrameworkCore() {
    if (framework_start_type.load() != kStarted) {
        return kNotInitialised;
    }
    framework_start_type = kStopped;
    return kOk;
}

int TerminateUPnP() {
    const int profile = profile_start_type.load();
    // Discovery's failure (a byebye that did not go out) is reported; the
    // rest of the termination runs all the same.
    int result = kOk;
    if (profile == CD_DISCOVERY_ONLY) {
        result = TerminateDiscovery();
    } else if (profile == CD_DISCOVERY_AND_CONTROL) {
        // Discovery ends before control, and its result is kept while control is still terminated.
        result = TerminateDiscovery();
        cd_control::TerminateCDControl();
        VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_I, "cd_control Terminated");
    } else if (profile != -1 && profile != 0 && profile != 1) {
        VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_E, "Invalid framework type!");
    }
    // Reset even when discovery reported a failure, so that InitializeUPnP accepts a new profile.
    profile_start_type = kNotInitialisedState;
    return result;
}

int TerminateFrameworkCore() {
    VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_I, "Enter");
    if (framework_start_type.load() == kNotInitialisedState) {
        VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_E, "Error: TS_FC_UNINITIALIZED");
        return kNotInitialised;
    }
    network_layer::StopNetworkLayer();
    VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_I, "StopNetworkLayer finished");
    // The result is ignored on purpose: a framework that was initialised but never started answers
    // 101 here, and termination must go on.
    StopFrameworkCore();
    VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_I, "StopFrameworkCore finished");
    // Runs before TerminateNetworkLayer, so the profiles end while the network layer is stopped
    // but not yet terminated.
    const int upnp = TerminateUPnP();
    VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_I, "TerminateUPnP finished");
    utils::Timer::TerminateManager();
    VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_I, "Timer Terminate finished");
    // Set whatever the next call returns, so a failed network termination does not block a later
    // InitFrameworkCore.
    framework_start_type = kNotInitialisedState;
    const int result = network_layer::TerminateNetworkLayer();
    VRX_LOG(FRAMEWORK_CONTROLLER, LEVEL_I, "Exit");
    // The network layer's failure wins: 0 with 6001 from discovery gives 6001, while 1 with 6001
    // gives 1.
    return result != kOk ? result : upnp;
}

}  // namespace framework_core
}  // namespace vrx_upnp
