#ifndef VRX_CD_CONTROL_CONTROLRECORDS_H
#define VRX_CD_CONTROL_CONTROLRECORDS_H

#include <functional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include "utils/Export.h"

namespace vrx_upnp {
namespace cd_control {

// One argument of a SOAP action.
struct VRX_API StrArgument {
    std::string name;   // element name, trimmed
    std::string value;  // element text as written; " " when the element has no text
};

// The control point that sent an action request.
struct VRX_API stCpDeviceDetails {
    std::string ipAddress;  // client IP
    std::string userAgent;  // its "User-Agent" header, empty when absent
};

// Called on a network-layer dispatch thread for every accepted action
// request. The request stays open until SendActionResponse (or
// SendSyncActionResponse) is called with `actionId`, or 30 s pass. Must
// not block for long.
typedef std::function<void(const std::string& actionName, const std::string& serviceType,
                           const std::vector<boost::shared_ptr<StrArgument>>& arguments,
                           boost::shared_ptr<stCpDeviceDetails> controlPoint,
                           const std::string& localIp, const int& actionId)>
    ActionRequestCallback;

// Called 500 ms after an accepted SUBSCRIBE (or at its UNSUBSCRIBE, if that
// comes first), on one of eventing's two callback threads (never the timer
// thread or a network thread), with no lock of the library held. It may
// call any function of the library, synchronous sends included; while it
// blocks it holds one of the two threads, so other subscriptions' callbacks
// wait only when both are busy. The application answers with
// SendInitialEvent.
typedef std::function<void(const std::string& ip, const int& port, const std::string& sid,
                           const std::string& callbackPath, const std::string& serviceTag)>
    SubscriptionCallback;

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
