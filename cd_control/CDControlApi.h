#ifndef VRX_CD_CONTROL_CDCONTROLAPI_H
#define VRX_CD_CONTROL_CDCONTROLAPI_H

#include <string>

#include "cd_control/ControlRecords.h"
#include "utils/Export.h"

// Control (SOAP actions) and eventing (GENA) of controlled devices. All
// functions are callable from any thread, including from inside the
// callbacks they deliver; none throws.
//
// Result codes: control 0 sent, 2007 action not pending; eventing 0 sent,
// 7000 unknown subscriber, 7001 unknown event URL, 7002 a send failed,
// 1 no date; the registration functions return 1 for success and 0 for
// failure. Other values come from the network layer.
namespace vrx_upnp {
namespace cd_control {

// Use-counted: the first call creates the action and subscription
// handlers, every call adds one; the last TerminateCDControl destroys them
// (subscriptions first), answering pending actions with the 501 fault.
// 0, or 1 when a handler could not be created.
VRX_API int InitializeCDControl();
VRX_API int TerminateCDControl();

// Routes SOAP POSTs for `controlUrl` to `callback`. 1 / 0 (empty argument,
// null callback, URL registered already, not initialised).
VRX_API int AddActionRequestHandler(const std::string& udn, const std::string& controlUrl,
                                    const std::string& serviceType, ActionRequestCallback callback);
// 1 when removed, 0 for an unknown URL.
VRX_API int RemoveActionRequestHandler(const std::string& controlUrl);

// Answers action `actionId` with `status` (reason from the status table)
// and the envelope around `body`; an empty `userAgent` sends the default.
// 0 sent; 2007 not pending (answered already, or 30 s passed and the 501
// fault went out); otherwise the network layer's code.
VRX_API int SendActionResponse(const int& status, const std::string& userAgent,
                               const std::string& body, const int& actionId);
// The same, written before it returns.
VRX_API int SendSyncActionResponse(const int& status, const std::string& userAgent,
                                   const std::string& body, const int& actionId);

// Evented services. `deviceKey` is not used. 1 added / 0 URL registered.
VRX_API int RegisterServiceForSubscribe(const std::string& deviceKey, const std::string& eventUrl,
                                        const std::string& serviceTag,
                                        SubscriptionCallback callback);
// 1 removed (subscribers dropped, their timers cancelled) / 0 unknown.
VRX_API int UnRegisterServiceFromSubscribe(const std::string& eventUrl);

// The initial event (SEQ 0) to one subscriber, usually from the
// subscription callback; queued before any event to all for that
// subscriber, and tried at each of its CALLBACK URLs in order. 7001 for an
// unknown event URL; 2000 when `ip` is not a strict dotted quad; 7002 when
// 32 events wait for the subscriber already.
VRX_API int SendInitialEvent(const std::string& ip, const int& port, const std::string& sid,
                             const std::string& body, const std::string& callbackPath,
                             const std::string& eventUrl);
// An event (SEQ 0) to one subscriber, queued behind its earlier events;
// also 7000 when `sid` is not one.
VRX_API int SendSingleEvent(const std::string& ip, const int& port, const std::string& sid,
                            const std::string& body, const std::string& callbackPath,
                            const std::string& eventUrl);
// As SendSingleEvent, sent on the caller's thread and waiting for the
// subscriber's answer (at most 30 s, on the send's own deadline, whatever
// thread calls it). The network layer's result: 0 answered; 2000; 2004
// failed, timed out or closed without an answer; 2009.
VRX_API int SendSyncSingleEvent(const std::string& ip, const int& port, const std::string& sid,
                                const std::string& body, const std::string& callbackPath,
                                const std::string& eventUrl);
// An event to every subscriber whose initial event went out, each with its
// own SEQ (1, 2, ...), in SEQ order per subscriber and in parallel across
// subscribers (at most 8 connections at once). 0 queued for all; 7001; 1
// no date; 7002 when a subscriber had 32 events waiting already (it is
// dropped; the others are still sent to).
VRX_API int SendMulticastEvent(const std::string& deviceKey, const std::string& body,
                               const std::string& eventUrl);
// As SendMulticastEvent, returning as soon as every subscriber answered
// or failed, at most 32 s. 0 all delivered; 7001; 1; 7002 any failed or
// not done in time.
VRX_API int SendSyncMulticastEvent(const std::string& deviceKey, const std::string& body,
                                   const std::string& eventUrl);

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
