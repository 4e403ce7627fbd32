#ifndef VRX_CD_CONTROL_CONTROLLIMITS_H
#define VRX_CD_CONTROL_CONTROLLIMITS_H

#include <chrono>
#include <cstddef>

// The times and byte limits of control and eventing, each named once. The code that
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

// Largest SOAP request body parsed (SoapRequestParser); a larger one is
// refused as invalid arguments.
constexpr std::size_t kMaxSoapBodyBytes = 64 * 1024;

// A GENA CALLBACK header longer than kMaxCallbackHeaderBytes, or naming more
// than kMaxCallbackUrls URLs, is refused (GenaRequestParser); so is a
// single callback URL longer than kMaxCallbackUrlBytes, angle brackets
// included.
constexpr std::size_t kMaxCallbackHeaderBytes = 1024;
constexpr std::size_t kMaxCallbackUrls = 4;
constexpr std::size_t kMaxCallbackUrlBytes = 256;

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
