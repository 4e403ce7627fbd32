#ifndef VRX_CD_CONTROL_CONTROLLIMITS_H
#define VRX_CD_CONTROL_CONTROLLIMITS_H

#include <chrono>

// The times of control and eventing, each named once. The code that
// enforces one names it; tests that wait on one name it too.
namespace vrx_upnp {
namespace cd_control {

// SOAP actions (ActionHandler): an action the application has not answered
// by then gets the 501 "Action Failed" fault.
constexpr std::chrono::milliseconds kActionTimeout{30000};

// GENA (SubscribeHandler): the initial event follows a new subscription
// after kInitialEventDelay, once its answer is on its way.
// SendSyncMulticastEvent waits at most kSyncFanOutLimit: one request's
// limit and a margin for the last completions.
constexpr std::chrono::milliseconds kInitialEventDelay{500};
constexpr std::chrono::milliseconds kSyncFanOutLimit{32000};

// Event delivery (EventDelivery): a control point on the LAN connects
// within kEventConnectTimeout or not at all; UDA 1.1, 4.3.1: the
// subscriber answers a NOTIFY within kEventRequestTimeout.
constexpr std::chrono::milliseconds kEventConnectTimeout{2000};
constexpr std::chrono::milliseconds kEventRequestTimeout{30000};

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
