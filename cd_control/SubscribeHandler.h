#ifndef VRX_CD_CONTROL_SUBSCRIBEHANDLER_H
#define VRX_CD_CONTROL_SUBSCRIBEHANDLER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "cd_control/CallbackExecutor.h"
#include "cd_control/ControlRecords.h"
#include "cd_control/EventDelivery.h"
#include "cd_control/GenaRequestParser.h"
#include "network_layer/RequestListeners.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace cd_control {

// Accepts SUBSCRIBE (new and renewal) and UNSUBSCRIBE requests for the
// registered event URLs, keeps the subscribers with their timers and sends
// event NOTIFY messages (UPnP Device Architecture 1.1, 4).
//
// Events go only to callbacks on the subnet of the interface the SUBSCRIBE
// arrived on (CallStranger), to exactly the address that was checked. What
// a control point can make us keep is capped: subscriptions in total and
// per address, their duration, the events waiting for each. Sends go
// through EventDelivery (per-subscriber order, a bounded number of
// connections at once); a subscriber whose deliveries keep failing is
// dropped.
//
// Threads: requests come on the network layer's dispatch threads, timers
// on the timer thread, outcomes on client threads; none of them calls the
// application. The subscription callback runs on a CallbackExecutor
// thread, so it may block or send synchronously without stopping timers.
//
// Locking: mutex_ guards the maps. It is never held while calling the
// application, the timer service (whose callbacks take mutex_ with the
// timer lock held) or a blocking send; it is held while events are queued
// (EventDelivery's lock nests inside it), so SEQ order is queue order.
// Timer callbacks identify their subscriber by event URL, SID and a
// generation number, so a timer that fires while a renewal replaces it
// does nothing.
class VRX_API SubscribeHandler : public network_layer::TCPRequestListener,
                                 public boost::enable_shared_from_this<SubscribeHandler> {
  public:
    // Subscriptions kept at once, in total and per address (the control
    // point that sent the SUBSCRIBE, and the host of its first CALLBACK
    // URL); one more is answered 503 (UDA 1.1, 4.1.2: unable to accept).
    static constexpr std::size_t kMaxSubscriptions = 256;
    static constexpr std::size_t kMaxSubscriptionsPerAddress = 32;
    // Deliveries in a row that failed (no CALLBACK URL answered 2xx)
    // before the subscriber is dropped.
    static constexpr int kMaxConsecutiveFailures = 3;
    // Result codes of the event functions.
    static constexpr int kErrNoSubscriber = 7000;
    static constexpr int kErrNoService = 7001;
    static constexpr int kErrSendFailed = 7002;
    static constexpr int kErrNoDate = 1;
    static constexpr int kErrBadAddress = 2000;  // the network layer's send failure

    struct SubscriberInfo {
        std::string sid;
        std::string eventUrl;
        std::string callbackPath;               // of the first CALLBACK URL
        std::vector<stCallbackTarget> targets;  // every CALLBACK URL, in order
        std::string controlPoint;               // address the SUBSCRIBE came from
        int failures = 0;                       // deliveries in a row that failed
        int expiryTimerId = 0;
        int timeout = 0;  // seconds granted
        int port = 0;
        std::string ip;
        uint32_t seq = 1;  // next key of an event to all
        int initialEventTimerId = 0;
        bool initialEventRequested = false;  // the call-out was handed to the executor
        // Events to all are queued for it: its initial event was queued, or
        // the callback returned.
        bool initialEventSent = false;
        uint64_t expiryGeneration = 0;
    };

    struct ServiceInfo {
        std::string serviceTag;
        SubscriptionCallback callback;
        std::map<std::string, boost::shared_ptr<SubscriberInfo>> subscribers;  // by SID
    };

    // The live instance, or null.
    static boost::shared_ptr<SubscribeHandler> GetInstance();
    // Creates the instance and registers its patterns; false on failure.
    static bool CreateInstance();
    // Unregisters the patterns, cancels every timer and drops all services.
    static void DestroyInstance();

    SubscribeHandler();
    ~SubscribeHandler() override;

    // 1 when added, 0 when the event URL is registered already (or empty).
    int RegisterService(const std::string& eventUrl, const std::string& serviceTag,
                        const SubscriptionCallback& callback);
    // 1 when removed (its subscribers' timers cancelled), 0 otherwise.
    int UnRegisterService(const std::string& eventUrl);

    void OnTCPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request, void* session) override;

    // Single NOTIFY (SEQ 0), queued behind the subscriber's earlier events
    // (`sync`: sent on the caller's thread, bounded by the network layer's
    // sync limit). `checkSid` refuses a SID that is not a subscriber of the
    // service (7000). 7001 unknown event URL; 7002 too many events waiting
    // for it; 2000 `ip` not a strict dotted quad.
    int SendSingleEvent(const std::string& ip, const int& port, const std::string& sid,
                        const std::string& body, const std::string& callbackPath,
                        const std::string& eventUrl, bool checkSid, bool sync);
    // NOTIFY to every subscriber whose initial event went out. 0; 7001; 1
    // without a date; 7002 when a subscriber's backlog was full (it is
    // dropped; the others are still sent to). `sync` waits until every
    // NOTIFY was answered or failed (at most kSyncFanOutLimit): 0 when all
    // were delivered, else 7002.
    int SendMulticastEvent(const std::string& body, const std::string& eventUrl, bool sync);

    // Expiry and initial-event timers.
    void OnTimerExpiry(void* data);
    void OnInitialEventTimerExpiry(void* data);

    // Frees the argument of one of this handler's timers.
    static void ReleaseTimerArg(void* data);

    // Subscribers of `eventUrl` (copies), for tests and diagnostics.
    std::vector<SubscriberInfo> Subscribers(const std::string& eventUrl);
    std::size_t SubscriberCount();

  private:
    struct TimerArg;

    void HandleSubscribeMessage(const boost::shared_ptr<utils::HTTPInfo>& request, void* session);
    void HandleSubscribeRequest(const boost::shared_ptr<utils::HTTPInfo>& request, void* session,
                                const std::string& eventUrl);
    void HandleReSubscribeRequest(const boost::shared_ptr<utils::HTTPInfo>& request, void* session,
                                  const std::string& eventUrl, const std::string& sid);
    void HandleUnSubscribeMessage(const boost::shared_ptr<utils::HTTPInfo>& request, void* session);
    void StartExpiryTimer(const std::string& eventUrl, const std::string& sid, int timeout,
                          uint64_t generation);
    void StartInitialEventTimer(const std::string& eventUrl, const std::string& sid);
    void StartSubscriberTimer(bool expiry, const std::string& eventUrl, const std::string& sid,
                              int milliseconds, uint64_t generation);
    void CancelTimer(int timerId);
    void CleanUp();
    // The service a request URI names (exact, absolute URI, '/'-bounded
    // suffix); services_.end() when none. mutex_ held.
    std::map<std::string, boost::shared_ptr<ServiceInfo>>::iterator FindServiceLocked(
        const std::string& uri);
    // Hands the subscription callback to the executor.
    void CallOut(const SubscriptionCallback& callback, const SubscriberInfo& subscriber,
                 const std::string& serviceTag, const std::string& serviceKey);
    void OnDeliveryOutcome(const std::string& sid, bool delivered);
    // Removes `sid` wherever it is and forgets its events. mutex_ not held.
    void Drop(const std::string& sid, const char* why);
    // Targets for an event the application addressed to ip:port/path: the
    // subscriber's URLs when that is its first one. mutex_ held.
    static std::vector<stCallbackTarget> TargetsFor(const stCallbackTarget& given,
                                                    const SubscriberInfo* subscriber);

    // Where delivery outcomes go: set by CreateInstance.
    struct OutcomeTarget {
        std::mutex mutex;
        boost::weak_ptr<SubscribeHandler> handler;  // guarded by mutex
    };

    std::unique_ptr<CallbackExecutor> executor_;
    std::shared_ptr<OutcomeTarget> outcome_target_;
    boost::shared_ptr<EventDelivery> delivery_;
    std::mutex mutex_;
    // By event URL, ordered by its text.
    std::map<std::string, boost::shared_ptr<ServiceInfo>> services_;  // guarded by mutex_
    int listener_id_;                                                 // guarded by mutex_
};

// Timer functions; they forward to the live instance.
VRX_API void SubscriptionExpiryTimerCallback(int timerId, void* data);
VRX_API void InitialEventTimerCallback(int timerId, void* data);

// "uuid:" followed by a random version-4 UUID.
VRX_API std::string GenerateSID();

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
