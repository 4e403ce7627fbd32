/*
 * Forwards plain function calls to two singletons, one handling actions and the other
 * subscriptions and events. Each forwarding call fetches its own shared pointer, so the handler it
 * uses stays alive even if TerminateCDControl drops the singleton meanwhile. Without an instance,
 * before initialisation or after the last termination, the call returns a failure code of its
 * group. Only initialisation and termination take the use-count mutex.
 */
#include "cd_control/CDControlApi.h"

#include <mutex>

#include "cd_control/ActionHandler.h"
#include "cd_control/SubscribeHandler.h"

namespace vrx_upnp {
namespace cd_control {

namespace {
// Held for the whole creation or destruction, so a concurrent InitializeCDControl cannot see one
// handler without the other.
std::mutex use_mutex;
int use_count = 0;  // guarded by use_mutex
}  // namespace

// The count rises only once both handlers exist, so a call that returned 1 needs no matching
// TerminateCDControl.
int InitializeCDControl() {
    std::lock_guard<std::mutex> lock(use_mutex);
    if (use_count == 0) {
        if (!ActionHandler::CreateInstance()) {
            return 1;
        }
        if (!SubscribeHandler::CreateInstance()) {
            // Undoes the first creation, so that a failure leaves neither handler and the next
            // call starts afresh.
            ActionHandler::DestroyInstance();
            return 1;
        }
    }
    ++use_count;
    return 0;
}

int TerminateCDControl() {
    std::lock_guard<std::mutex> lock(use_mutex);
    // A surplus call changes nothing, and the count cannot go below zero.
    if (use_count == 0) {
        return 0;
    }
    // After two InitializeCDControl calls the first termination takes the count from 2 to 1 and
    // keeps the handlers; the second reaches 0 and destroys them.
    if (--use_count == 0) {
        SubscribeHandler::DestroyInstance();
        ActionHandler::DestroyInstance();
    }
    return 0;
}

int AddActionRequestHandler(const std::string& udn, const std::string& controlUrl,
                            const std::string& serviceType, ActionRequestCallback callback) {
    boost::shared_ptr<ActionHandler> handler = ActionHandler::GetInstance();
    // Callers cannot tell a missing instance from a refused registration; both give 0.
    return handler ? handler->AddNewHandler(udn, controlUrl, serviceType, callback) : 0;
}

int RemoveActionRequestHandler(const std::string& controlUrl) {
    boost::shared_ptr<ActionHandler> handler = ActionHandler::GetInstance();
    return handler ? handler->RemoveHandler(controlUrl) : 0;
}

int SendActionResponse(const int& status, const std::string& userAgent, const std::string& body,
                       const int& actionId) {
    boost::shared_ptr<ActionHandler> handler = ActionHandler::GetInstance();
    // Without an instance no action can be pending, so the same code fits.
    return handler ? handler->ActionResponse(status, userAgent, body, actionId)
                   : ActionHandler::kErrActionNotPending;
}

int SendSyncActionResponse(const int& status, const std::string& userAgent, const std::string& body,
                           const int& actionId) {
    boost::shared_ptr<ActionHandler> handler = ActionHandler::GetInstance();
    return handler ? handler->SyncActionResponse(status, userAgent, body, actionId)
                   : ActionHandler::kErrActionNotPending;
}

int RegisterServiceForSubscribe(const std::string& /*deviceKey*/, const std::string& eventUrl,
                                const std::string& serviceTag, SubscriptionCallback callback) {
    boost::shared_ptr<SubscribeHandler> handler = SubscribeHandler::GetInstance();
    // As with control URLs, 0 stands for a missing instance as well as a refusal.
    return handler ? handler->RegisterService(eventUrl, serviceTag, callback) : 0;
}

int UnRegisterServiceFromSubscribe(const std::string& eventUrl) {
    boost::shared_ptr<SubscribeHandler> handler = SubscribeHandler::GetInstance();
    return handler ? handler->UnRegisterService(eventUrl) : 0;
}

namespace {
// Shared by the three single-subscriber calls, which differ only in the two trailing flags:
// `checkSid` first, then `sync`. Swapping them would still compile.
int SingleEvent(const std::string& ip, const int& port, const std::string& sid,
                const std::string& body, const std::string& callbackPath,
                const std::string& eventUrl, bool checkSid, bool sync) {
    boost::shared_ptr<SubscribeHandler> handler = SubscribeHandler::GetInstance();
    return handler ? handler->SendSingleEvent(ip, port, sid, body, callbackPath, eventUrl, checkSid,
                                              sync)
                   : SubscribeHandler::kErrNoService;
}

// Shared by both multicast calls; a missing instance is reported like an unknown event URL.
int MulticastEvent(const std::string& body, const std::string& eventUrl, bool sync) {
    boost::shared_ptr<SubscribeHandler> handler = SubscribeHandler::GetInstance();
    return handler ? handler->SendMulticastEvent(body, eventUrl, sync)
                   : SubscribeHandler::kErrNoService;
}
}  // namespace

int SendInitialEvent(const std::string& ip, const int& port, const std::string& sid,
                     const std::string& body, const std::string& callbackPath,
                     const std::string& eventUrl) {
    // Passes false for `checkSid`, unlike the two calls below, which report 7000 for an `sid` that
    // is not a subscriber.
    return SingleEvent(ip, port, sid, body, callbackPath, eventUrl, false, false);
}

int SendSingleEvent(const std::string& ip, const int& port, const std::string& sid,
                    const std::string& body, const std::string& callbackPath,
                    const std::string& eventUrl) {
    return SingleEvent(ip, port, sid, body, callbackPath, eventUrl, true, false);
}

int SendSyncSingleEvent(const std::string& ip, const int& port, const std::string& sid,
                        const std::string& body, const std::string& callbackPath,
                        const std::string& eventUrl) {
    // Differs from SendSingleEvent in the last flag alone, which makes the call wait.
    return SingleEvent(ip, port, sid, body, callbackPath, eventUrl, true, true);
}

int SendMulticastEvent(const std::string& /*deviceKey*/, const std::string& body,
                       const std::string& eventUrl) {
    return MulticastEvent(body, eventUrl, false);
}

int SendSyncMulticastEvent(const std::string& /*deviceKey*/, const std::string& body,
                           const std::string& eventUrl) {
    return MulticastEvent(body, eventUrl, true);
}

}  // namespace cd_control
}  // namespace vrx_upnp
