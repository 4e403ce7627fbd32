/*
 * Serves GENA event subscriptions: answers SUBSCRIBE, renewal and UNSUBSCRIBE requests, keeps the
 * subscribers of each registered event URL, and queues events for them. A SUBSCRIBE succeeds only
 * for a URL registered beforehand. A new subscriber gets an expiry timer and, once answered, a
 * second timer that leads to the application's callback on the executor; events to all skip the
 * subscriber until its initialEventSent is set. mutex_ guards the service map and the subscriber
 * records in it, while timers are started and cancelled, and the delivery queue pumped, with
 * mutex_ released.
 */
#include "cd_control/SubscribeHandler.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <boost/weak_ptr.hpp>

#include "cd_control/ActionHandler.h"
#include "cd_control/ControlLimits.h"
#include "cd_control/GenaMessages.h"
#include "cd_control/GenaRequestParser.h"
#include "cd_control/SessionAnswer.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "network_layer/NetworkLayerApi.h"
#include "utils/HTTPDate.h"
#include "utils/Log.h"
#include "utils/Singleton.h"
#include "utils/Timer.h"

namespace vrx_upnp {
namespace cd_control {

using vrx_utils::log::CD_CONTROL;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;

// Names a subscriber by its keys rather than by pointer, so a timer that fires after the
// subscriber was removed looks it up, finds nothing and returns. The timer holds the argument
// until its callback frees it or a cancellation hands it back.
struct SubscribeHandler::TimerArg {
    std::string eventUrl;  // the service's registered URL
    std::string sid;
    // Compared with the subscriber's expiryGeneration when an expiry timer fires. Initial-event
    // timers carry 0 and are not checked against it.
    uint64_t generation;
};

namespace {
typedef utils::Singleton<SubscribeHandler> Instance;

// Returns 0 for "no timer" instead of letting the exception through, so that StartSubscriberTimer
// can still free the argument it allocated.
int StartTimer(int milliseconds, utils::TimerCallback callback, void* data) {
    try {
        return utils::Timer::GetInstance()->Start(milliseconds, callback, data);
    } catch (const std::exception&) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Timer service unavailable");
        return 0;
    }
}

// The netmask of the interface that owns `localIp`; empty when unknown.
std::string NetmaskOf(const std::string& localIp) {
    network_layer::NetInfo info;
    if (network_layer::GetNetworkInterfaceByIP(localIp, info) == 0) {
        return info.netmask;
    }
    return std::string();
}

// Presence is judged by the return code alone; the value read is discarded.
bool HasHeader(const boost::shared_ptr<utils::HTTPInfo>& request, const char* name) {
    std::string value;
    return request->GetHeaderValue(name, value) == 0;
}
}  // namespace

// The generator is thread_local, so concurrent requests need no lock around it. An empty string
// signals failure, which HandleSubscribeRequest answers with a server error.
std::string GenerateSID() {
    try {
        thread_local boost::uuids::random_generator generator;
        return "uuid:" + boost::uuids::to_string(generator());
    } catch (const std::exception&) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Bad Cast Exception while converting UUID to string!");
        return std::string();
    }
}

// The shared pointer keeps the handler alive for as long as the caller holds it, even if
// DestroyInstance runs meanwhile. Callers have to test it for null.
boost::shared_ptr<SubscribeHandler> SubscribeHandler::GetInstance() {
    return Instance::PeekShared();
}

// Returns true whenever an instance exists afterwards, including one another thread installed
// first. The handler is linked to its delivery outcomes and registered for requests before it is
// installed, and a failed registration discards it.
bool SubscribeHandler::CreateInstance() {
    if (Instance::PeekShared()) {
        return true;
    }
    boost::shared_ptr<SubscribeHandler> handler;
    try {
        handler = boost::make_shared<SubscribeHandler>();
    } catch (const std::exception&) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "SubscribeHandler creation failed");
        return false;
    }
    {
        // The constructor cannot set this link, because no shared pointer owns the object at that
        // point. It comes before the listener registration, since requests can arrive from then
        // on.
        std::lock_guard<std::mutex> lock(handler->outcome_target_->mutex);
        handler->outcome_target_->handler = handler;
    }
    int id = -1;
    if (network_layer::RegisterTCPRequestListener(
            std::vector<std::string>{"SUBSCRIBE", "UNSUBSCRIBE"}, handler, id) != 0) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "SUBSCRIBE pattern registration failed");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(handler->mutex_);
        handler->listener_id_ = id;
    }
    // Another thread may have installed its handler since the check at the top. This one then
    // gives up its listener, so that a single handler stays registered, and is released on return.
    if (!Instance::Install(handler)) {
        network_layer::UnRegisterRequestListener(id);
    }
    return true;
}

// The instance is taken out first: timer callbacks that start from now on get null from
// GetInstance and just free their argument. A thread that already holds the pointer can finish its
// call, as the object lives until the last holder lets go.
void SubscribeHandler::DestroyInstance() {
    boost::shared_ptr<SubscribeHandler> instance = Instance::Release();
    if (instance) {
        instance->CleanUp();
    }
}

// Before C++17 a static constexpr member that is odr-used, for instance bound to a reference
// parameter, needs such a definition outside the class.
constexpr std::size_t SubscribeHandler::kMaxSubscriptions;
constexpr std::size_t SubscribeHandler::kMaxSubscriptionsPerAddress;
constexpr int SubscribeHandler::kMaxConsecutiveFailures;

SubscribeHandler::SubscribeHandler()
    : executor_(new CallbackExecutor()), outcome_target_(new OutcomeTarget), listener_id_(-1) {
    // Outcomes come on client threads, possibly while we are destroyed.
    std::shared_ptr<OutcomeTarget> target = outcome_target_;
    // The lambda captures the shared target and not `this`, so an outcome that arrives late finds
    // an expired weak pointer instead of a destroyed handler.
    delivery_ = boost::make_shared<EventDelivery>([target](const std::string& sid, bool delivered) {
        boost::weak_ptr<SubscribeHandler> weak;
        {
            // Held just long enough to copy the pointer; OnDeliveryOutcome takes mutex_ and may
            // drop the subscriber, which should not happen under this second lock.
            std::lock_guard<std::mutex> lock(target->mutex);
            weak = target->handler;
        }
        boost::shared_ptr<SubscribeHandler> handler = weak.lock();
        if (handler) {
            handler->OnDeliveryOutcome(sid, delivered);
        }
    });
}

// A handler that CreateInstance discards never goes through CleanUp, so both workers are stopped
// here too. After a CleanUp this is a second Stop on each.
SubscribeHandler::~SubscribeHandler() {
    delivery_->Stop();
    executor_->Stop();
}

// Returns 1 when the service was added, 0 for an empty URL or one already registered. emplace
// leaves an existing entry alone, so its callback and subscribers survive a repeated registration.
int SubscribeHandler::RegisterService(const std::string& eventUrl, const std::string& serviceTag,
                                      const SubscriptionCallback& callback) {
    if (eventUrl.empty()) {
        return 0;
    }
    boost::shared_ptr<ServiceInfo> service = boost::make_shared<ServiceInfo>();
    service->serviceTag = serviceTag;
    service->callback = callback;
    std::lock_guard<std::mutex> lock(mutex_);
    return services_.emplace(eventUrl, service).second ? 1 : 0;
}

// The entry leaves the map under the lock and its timers are cancelled afterwards. A timer that
// fires in between finds no service and returns. The local shared pointer keeps the subscriber
// records alive for the loop.
int SubscribeHandler::UnRegisterService(const std::string& eventUrl) {
    boost::shared_ptr<ServiceInfo> service;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(eventUrl);
        if (it == services_.end()) {
            VRX_LOG(CD_CONTROL, LEVEL_I, "No services to remove.");
            return 0;
        }
        service = it->second;
        services_.erase(it);
    }
    for (const auto& entry : service->subscribers) {
        CancelTimer(entry.second->expiryTimerId);
        CancelTimer(entry.second->initialEventTimerId);
    }
    return 1;
}

// Dispatches on the request type. A std::exception from a handler becomes a server-error answer,
// so that the session is not left unanswered.
void SubscribeHandler::OnTCPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request,
                                            void* session) {
    try {
        if (!request || !request->IsRequest()) {
            SendAnswer(kGenaWrongMethod, session);
            return;
        }
        // The patterns select SUBSCRIBE and UNSUBSCRIBE by method; a POST can
        // only come from a pattern registered by hand for a control URL.
        switch (request->GetRequestType()) {
            case utils::HTTP_SUBSCRIBE:
                HandleSubscribeMessage(request, session);
                return;
            case utils::HTTP_UNSUBSCRIBE:
                HandleUnSubscribeMessage(request, session);
                return;
            case utils::HTTP_POST: {
                // A SOAP request whose text happens to contain "subscribe"
                // (an action or control URL) belongs to control.
                boost::shared_ptr<ActionHandler> control = ActionHandler::GetInstance();
                // Without a control handler the POST falls through to the wrong-method answer
                // below.
                if (control) {
                    control->OnTCPRequestReceived(request, session);
                    return;
                }
                break;
            }
            default:
                break;
        }
        SendAnswer(kGenaWrongMethod, session);
    } catch (const std::exception& e) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "GENA request failed: %s", e.what());
        // A handle already answered is stale, and this send then does nothing.
        SendAnswer(kGenaServerError, session);
    }
}

void SubscribeHandler::HandleSubscribeMessage(const boost::shared_ptr<utils::HTTPInfo>& request,
                                              void* session) {
    std::string eventUrl;
    if (request->GetURI(eventUrl) != 0 || eventUrl.empty()) {
        SendAnswer(kGenaBadRequestA, session);
        return;
    }
    std::string sid;
    // The presence of SID is what tells a renewal from a new subscription; the two have opposite
    // rules for NT and CALLBACK.
    if (request->GetHeaderValue("SID", sid) == 0) {
        HandleReSubscribeRequest(request, session, eventUrl, sid);
    } else {
        HandleSubscribeRequest(request, session, eventUrl);
    }
}

// Call with mutex_ held, and use the iterator only while it stays held. The exact key is tried
// first; failing that, the first service in key order whose URL matches the path wins. The key
// found can therefore differ from the request's URI, which is why callers copy it for later
// lookups.
std::map<std::string, boost::shared_ptr<SubscribeHandler::ServiceInfo>>::iterator
SubscribeHandler::FindServiceLocked(const std::string& uri) {
    const std::string path = EventRequestPath(uri);
    auto found = services_.find(path);
    if (found != services_.end()) {
        return found;
    }
    for (auto it = services_.begin(); it != services_.end(); ++it) {
        if (EventUrlMatches(it->first, path)) {
            return it;
        }
    }
    return services_.end();
}

// Checks the headers and callback addresses first, without the lock, and stores the subscriber
// only when nothing can refuse it any more. The expiry timer, the answer and the initial-event
// timer then follow in that order, outside the lock.
void SubscribeHandler::HandleSubscribeRequest(const boost::shared_ptr<utils::HTTPInfo>& request,
                                              void* session, const std::string& eventUrl) {
    std::string nt;
    if (request->GetHeaderValue("NT", nt) != 0 || nt != "upnp:event") {
        SendAnswer(kGenaPreconditionA, session);
        return;
    }
    std::string callback;
    if (request->GetHeaderValue("CALLBACK", callback) != 0) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "CALLBACK header not found!");
        SendAnswer(kGenaPreconditionB, session);
        return;
    }
    std::vector<stCallbackTarget> targets;
    if (!ParseCallbackHeader(callback, targets)) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " ip port or callback Error ");
        SendAnswer(kGenaPreconditionB, session);
        return;
    }
    // Counts on a successful parse yielding at least one target. The first one supplies the
    // address, port and path that the application's callback is given.
    const stCallbackTarget& first = targets.front();
    VRX_LOG(CD_CONTROL, LEVEL_S, "Got Subscription request from ip_address [%s]:[%d] callback [%s]",
            first.ip.c_str(), first.port, first.path.c_str());
    std::string localIp;
    request->GetMyIpAddress(localIp);
    const std::string netmask = NetmaskOf(localIp);
    // Every target is checked, not just the first, because the whole list is stored and used for
    // delivery. With two callbacks of which the second is not allowed, the entire request is
    // refused.
    for (const stCallbackTarget& target : targets) {
        if (!IsCallbackAllowed(target.ip, localIp, netmask)) {
            // Never let the device be aimed at a third party (CallStranger).
            VRX_LOG(CD_CONTROL, LEVEL_E, "CALLBACK [%s] is outside the subnet of [%s]",
                    target.ip.c_str(), localIp.c_str());
            SendAnswer(kGenaPreconditionB, session);
            return;
        }
    }
    std::string controlPoint;
    request->GetClientIpAddress(controlPoint);
    std::string timeoutText;
    const bool hasTimeout = request->GetHeaderValue("TIMEOUT", timeoutText) == 0;
    // A missing or empty TIMEOUT is logged but does not refuse the request; ParseTimeoutHeader is
    // told whether the header was there and settles the value.
    if (!hasTimeout || timeoutText.empty()) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " Timeout Error ");
    }
    const int timeout = ParseTimeoutHeader(hasTimeout, timeoutText);
    const std::string sid = GenerateSID();
    if (sid.empty()) {
        SendAnswer(kGenaServerError, session);
        return;
    }
    std::string serviceKey;
    uint64_t generation = 0;
    {
        // Counting and inserting happen under one lock. Otherwise two simultaneous requests could
        // both see the last free place and both take it.
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = FindServiceLocked(eventUrl);
        if (found == services_.end()) {
            VRX_LOG(CD_CONTROL, LEVEL_S, "Error!, Subscription failed, invalid event URL![%s]",
                    eventUrl.c_str());
            SendAnswer(kGenaNotFound, session);
            return;
        }
        // The limits span all services, not just the one asked for. A subscriber is counted by the
        // address that requested it and by the host of its first callback, so one party cannot get
        // past the limit by varying only one of the two.
        std::size_t total = 0;
        std::size_t fromControlPoint = 0;
        std::size_t toHost = 0;
        for (const auto& service : services_) {
            for (const auto& entry : service.second->subscribers) {
                ++total;
                fromControlPoint += entry.second->controlPoint == controlPoint ? 1 : 0;
                toHost += entry.second->ip == first.ip ? 1 : 0;
            }
        }
        // The counts exclude the new request, hence >=: with a limit of N, the request that finds
        // N already held is refused.
        if (total >= kMaxSubscriptions || fromControlPoint >= kMaxSubscriptionsPerAddress ||
            toHost >= kMaxSubscriptionsPerAddress) {
            VRX_LOG(CD_CONTROL, LEVEL_E,
                    "Subscription refused: %zu held, %zu from [%s], %zu to [%s]", total,
                    fromControlPoint, controlPoint.c_str(), toHost, first.ip.c_str());
            SendAnswer(kGenaUnavailable, session);
            return;
        }
        // The registered key, not the request's URI, goes to the timers, because they look the
        // service up by exact key.
        serviceKey = found->first;
        boost::shared_ptr<SubscriberInfo> subscriber = boost::make_shared<SubscriberInfo>();
        subscriber->sid = sid;
        subscriber->eventUrl = eventUrl;
        subscriber->callbackPath = first.path;
        subscriber->targets = targets;
        subscriber->controlPoint = controlPoint;
        subscriber->timeout = timeout;
        subscriber->port = first.port;
        subscriber->ip = first.ip;
        // Starts at 1 and goes up with each renewal, so an expiry timer from before a renewal can
        // be told from the current one.
        subscriber->expiryGeneration = 1;
        generation = subscriber->expiryGeneration;
        // Fails only if this service already holds the SID; the existing subscriber is then left
        // untouched.
        if (!found->second->subscribers.emplace(sid, subscriber).second) {
            SendAnswer(kGenaServerError, session);
            return;
        }
    }
    // Has to come after the locked block: StartSubscriberTimer locks mutex_ itself, and a
    // std::mutex cannot be locked twice by one thread.
    StartExpiryTimer(serviceKey, sid, timeout, generation);
    std::string date;
    if (utils::Generate_CurrentDate(date) != 0) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Generate_CurrentDate failed!");
        // Answer anyway, and keep no subscriber the control point never
        // learnt of.
        Drop(sid, "no date");
        SendAnswer(kGenaServerError, session);
        return;
    }
    SendAnswer(FormSubscribeResponse(sid, date, timeout), session);
    // Started after the answer is handed to the network layer, so that the application is not
    // asked for an initial event before the control point has been sent the SID it will carry.
    StartInitialEventTimer(serviceKey, sid);
}

// Renews for the timeout stored with the subscription. A renewal has to carry HOST and must not
// carry NT or CALLBACK; an unknown service and an unknown SID get the same answer.
void SubscribeHandler::HandleReSubscribeRequest(const boost::shared_ptr<utils::HTTPInfo>& request,
                                                void* session, const std::string& eventUrl,
                                                const std::string& sid) {
    if (!HasHeader(request, "HOST")) {
        SendAnswer(kGenaPreconditionE, session);
        return;
    }
    if (HasHeader(request, "NT") || HasHeader(request, "CALLBACK")) {
        SendAnswer(kGenaBadRequestB, session);
        return;
    }
    int oldTimer = 0;
    int timeout = 0;
    uint64_t generation = 0;
    std::string serviceKey;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = FindServiceLocked(eventUrl);
        if (it == services_.end() || it->second->subscribers.count(sid) == 0) {
            SendAnswer(kGenaPreconditionD, session);
            return;
        }
        serviceKey = it->first;
        // The count check above guarantees that the SID exists, so operator[] cannot insert a null
        // entry here.
        SubscriberInfo& subscriber = *it->second->subscribers[sid];
        oldTimer = subscriber.expiryTimerId;
        subscriber.expiryTimerId = 0;
        // Outdates a timer that is already firing and waiting for mutex_. For example, the old
        // timer carries 1 and this makes the subscriber's value 2; OnTimerExpiry then sees the
        // mismatch and leaves the renewed subscriber in place.
        generation = ++subscriber.expiryGeneration;
        timeout = subscriber.timeout;
    }
    CancelTimer(oldTimer);
    std::string date;
    if (utils::Generate_CurrentDate(date) != 0) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Generate_CurrentDate failed!");
        SendAnswer(kGenaServerError, session);
    } else {
        SendAnswer(FormSubscribeResponse(sid, date, timeout), session);
    }
    // Runs even when the answer was an error: the old timer is gone, and without a new one the
    // subscriber would stay with no expiry.
    StartExpiryTimer(serviceKey, sid, timeout, generation);
}

// Removes the subscriber under the lock and does the rest on copies. If the application has not
// yet been asked for the initial event, that request is still made, so it learns of the
// subscription even though it is already over.
void SubscribeHandler::HandleUnSubscribeMessage(const boost::shared_ptr<utils::HTTPInfo>& request,
                                                void* session) {
    std::string sid;
    std::string uri;
    request->GetHeaderValue("SID", sid);
    request->GetURI(uri);
    // The return codes above are not looked at: a missing SID or URI is recognised by its string
    // still being empty.
    if (sid.empty() || uri.empty()) {
        SendAnswer(kGenaPreconditionC, session);
        return;
    }
    VRX_LOG(CD_CONTROL, LEVEL_I, "Received unsubscribe for sid [%s]", sid.c_str());
    if (HasHeader(request, "NT") || HasHeader(request, "CALLBACK")) {
        SendAnswer(kGenaIncompatible, session);
        return;
    }
    boost::shared_ptr<SubscriberInfo> subscriber;
    SubscriptionCallback callback;
    std::string serviceTag;
    std::string serviceKey;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = FindServiceLocked(uri);
        if (it == services_.end()) {
            SendAnswer(kGenaPreconditionD, session);
            return;
        }
        auto sub = it->second->subscribers.find(sid);
        if (sub == it->second->subscribers.end()) {
            SendAnswer(kGenaPreconditionD, session);
            return;
        }
        // This copy keeps the record alive after the erase. Once erased it can no longer be found
        // through the map, so its timer ids can be read below without the lock.
        subscriber = sub->second;
        it->second->subscribers.erase(sub);
        callback = it->second->callback;
        serviceTag = it->second->serviceTag;
        serviceKey = it->first;
    }
    CancelTimer(subscriber->expiryTimerId);
    delivery_->Forget(sid);
    if (!subscriber->initialEventRequested && subscriber->initialEventTimerId != 0) {
        void* data = nullptr;
        try {
            // Called directly and not through CancelTimer, because the returned argument is needed
            // here: non-null means the timer was stopped before it ran. If the call throws, data
            // stays null and no call-out follows.
            utils::Timer::GetInstance()->Cancel(subscriber->initialEventTimerId, &data);
        } catch (const std::exception&) {
        }
        // Only a timer stopped before it ran still owes the application its
        // initial-event request; it runs where the timer's would have.
        if (data != nullptr) {
            ReleaseTimerArg(data);
            if (callback) {
                // The subscriber is already out of the map, so the lookup that CallOut's task
                // makes after the callback finds nothing to mark.
                CallOut(callback, *subscriber, serviceTag, serviceKey);
            }
        }
    }
    VRX_LOG(CD_CONTROL, LEVEL_I, "Processed unsubscribe for sid [%s]", sid.c_str());
    SendAnswer(kGenaUnsubscribed, session);
}

// Converts seconds to milliseconds, for example 1800 to 1800000. The product has to fit an int,
// which limits timeout to 2147483 seconds.
void SubscribeHandler::StartExpiryTimer(const std::string& eventUrl, const std::string& sid,
                                        int timeout, uint64_t generation) {
    StartSubscriberTimer(true, eventUrl, sid, timeout * 1000, generation);
}

// The generation is 0 because a renewal does not affect this timer; initialEventRequested is what
// prevents a second run.
void SubscribeHandler::StartInitialEventTimer(const std::string& eventUrl, const std::string& sid) {
    StartSubscriberTimer(false, eventUrl, sid, kInitialEventDelay.count(), 0);
}

// eventUrl must be the registered key. The timer is started without mutex_, so by the time its id
// can be stored it may have fired, or the subscriber may have been renewed or removed. The id is
// stored only if it still applies; otherwise the timer is cancelled.
void SubscribeHandler::StartSubscriberTimer(bool expiry, const std::string& eventUrl,
                                            const std::string& sid, int milliseconds,
                                            uint64_t generation) {
    TimerArg* arg = new TimerArg{eventUrl, sid, generation};
    const int id = StartTimer(
        milliseconds, expiry ? &SubscriptionExpiryTimerCallback : &InitialEventTimerCallback, arg);
    // No timer took the argument over, so it is still owned here.
    if (id == 0) {
        delete arg;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(eventUrl);
        if (it != services_.end()) {
            auto sub = it->second->subscribers.find(sid);
            if (sub != it->second->subscribers.end()) {
                SubscriberInfo& s = *sub->second;
                // If a renewal raised the generation from 1 to 2 while this call was starting the
                // timer for 1, the id must not overwrite that of the newer timer. Control then
                // falls through to the cancellation.
                if (expiry && s.expiryGeneration == generation) {
                    s.expiryTimerId = id;
                    return;
                }
                // If the timer has already fired, OnInitialEventTimerExpiry set the flag and there
                // is no id worth keeping.
                if (!expiry && !s.initialEventRequested) {
                    s.initialEventTimerId = id;
                    return;
                }
            }
        }
    }
    CancelTimer(id);  // the subscriber went away meanwhile
}

// Accepts 0 as "no timer", so callers can pass ids unchecked. Call it without mutex_: timer
// callbacks run with the timer's lock held and then take mutex_, and calling into the timer while
// holding mutex_ would reverse that order.
void SubscribeHandler::CancelTimer(int timerId) {
    if (timerId == 0) {
        return;
    }
    // Stays null when the timer was not stopped before it ran, since the argument then belongs to
    // its callback; releasing null does nothing.
    void* data = nullptr;
    try {
        utils::Timer::GetInstance()->Cancel(timerId, &data);
    } catch (const std::exception&) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Timer service unavailable");
    }
    ReleaseTimerArg(data);
}

// Takes ownership of the argument, which is freed on each return path. Removes the subscriber only
// if this timer belongs to its latest generation; a timer overtaken by a renewal changes nothing.
void SubscribeHandler::OnTimerExpiry(void* data) {
    std::unique_ptr<TimerArg> arg(static_cast<TimerArg*>(data));
    int initialTimer = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(arg->eventUrl);
        if (it == services_.end()) {
            return;
        }
        auto sub = it->second->subscribers.find(arg->sid);
        if (sub == it->second->subscribers.end() ||
            sub->second->expiryGeneration != arg->generation) {
            return;
        }
        // A subscription can expire before its initial event was requested. That timer's id is
        // saved before the erase and cancelled once the lock is released.
        if (!sub->second->initialEventRequested) {
            initialTimer = sub->second->initialEventTimerId;
        }
        it->second->subscribers.erase(sub);
    }
    VRX_LOG(CD_CONTROL, LEVEL_I, "Subscription [%s] expired", arg->sid.c_str());
    CancelTimer(initialTimer);
    delivery_->Forget(arg->sid);
}

void SubscribeHandler::OnInitialEventTimerExpiry(void* data) {
    // On the timer thread with its lock held: only hand the call-out on.
    std::unique_ptr<TimerArg> arg(static_cast<TimerArg*>(data));
    SubscriptionCallback callback;
    std::string serviceTag;
    SubscriberInfo subscriber;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(arg->eventUrl);
        if (it == services_.end()) {
            return;
        }
        auto sub = it->second->subscribers.find(arg->sid);
        if (sub == it->second->subscribers.end() || sub->second->initialEventRequested) {
            return;
        }
        // Set under the same lock as the check above, so the request goes out once, and an
        // UNSUBSCRIBE or a drop that follows knows there is no initial-event timer left to stop.
        sub->second->initialEventRequested = true;
        sub->second->initialEventTimerId = 0;
        // A full copy, because the record may be erased as soon as the lock is released.
        subscriber = *sub->second;
        callback = it->second->callback;
        serviceTag = it->second->serviceTag;
    }
    if (callback) {
        CallOut(callback, subscriber, serviceTag, arg->eventUrl);
    } else {
        // With no callback nobody will send an initial event, so the subscriber is marked ready at
        // once; otherwise SendMulticastEvent would go on skipping it. It is looked up again
        // because the lock was released in between.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(arg->eventUrl);
        if (it != services_.end()) {
            auto sub = it->second->subscribers.find(arg->sid);
            if (sub != it->second->subscribers.end()) {
                sub->second->initialEventSent = true;
            }
        }
    }
}

// Runs the application's callback on the executor and then opens the subscriber to events to all.
// The callback runs without mutex_, so it can call SendSingleEvent, which locks it. The task
// captures values, not the record, which may be gone by then.
void SubscribeHandler::CallOut(const SubscriptionCallback& callback,
                               const SubscriberInfo& subscriber, const std::string& serviceTag,
                               const std::string& serviceKey) {
    // A weak pointer, so that a queued task does not by itself keep the handler alive.
    boost::weak_ptr<SubscribeHandler> weak = weak_from_this();
    const std::string ip = subscriber.ip;
    const int port = subscriber.port;
    const std::string sid = subscriber.sid;
    const std::string path = subscriber.callbackPath;
    executor_->Post([weak, callback, ip, port, sid, path, serviceTag, serviceKey] {
        // Catches everything so that a throwing callback neither escapes into the executor nor
        // prevents the marking below.
        try {
            callback(ip, port, sid, path, serviceTag);
        } catch (...) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "Subscription callback threw");
        }
        // Whether or not the application sent an initial event, events to
        // all reach the subscriber from now on.
        boost::shared_ptr<SubscribeHandler> self = weak.lock();
        if (!self) {
            return;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        auto it = self->services_.find(serviceKey);
        if (it != self->services_.end()) {
            auto sub = it->second->subscribers.find(sid);
            if (sub != it->second->subscribers.end()) {
                sub->second->initialEventSent = true;
            }
        }
    });
}

// The application's callback is given only the first target. When the address passed back matches
// it, the subscriber's full list is used, so its alternatives are not lost; any other address, or
// an unknown subscriber, gets just the given target.
std::vector<stCallbackTarget> SubscribeHandler::TargetsFor(const stCallbackTarget& given,
                                                           const SubscriberInfo* subscriber) {
    if (subscriber != nullptr && !subscriber->targets.empty()) {
        const stCallbackTarget& first = subscriber->targets.front();
        if (first.address == given.address && first.port == given.port &&
            first.path == given.path) {
            return subscriber->targets;
        }
    }
    return std::vector<stCallbackTarget>{given};
}

// With sync the packet is sent directly to the given address and the sender's result is returned;
// without it the event is queued and 0 means queued, not delivered. With checkSid false an unknown
// SID is accepted, but the service must exist in both cases.
int SubscribeHandler::SendSingleEvent(const std::string& ip, const int& port,
                                      const std::string& sid, const std::string& body,
                                      const std::string& callbackPath, const std::string& eventUrl,
                                      bool checkSid, bool sync) {
    stCallbackTarget given;
    const bool valid = network_layer::ParseDottedQuad(ip, given.address);
    given.ip = ip;
    given.port = port;
    given.path = callbackPath;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(eventUrl);
        if (it == services_.end()) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "No valid service found!");
            return kErrNoService;
        }
        auto sub = it->second->subscribers.find(sid);
        if (checkSid && sub == it->second->subscribers.end()) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "No valid subscribers found!");
            return kErrNoSubscriber;
        }
        // Tested after the lookups, so a missing service or subscriber is reported in preference
        // to a bad address.
        if (!valid || port < 1 || port > 65535) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "Invalid event address [%s]:[%d]", ip.c_str(), port);
            return kErrBadAddress;
        }
        // Queueing and setting initialEventSent share one lock, so SendMulticastEvent cannot queue
        // an event to all ahead of this initial one.
        if (!sync) {
            SubscriberInfo* subscriber =
                sub == it->second->subscribers.end() ? nullptr : sub->second.get();
            EventDelivery::Message message;
            message.sid = sid;
            message.targets = TargetsFor(given, subscriber);
            message.single = true;
            message.body = body;
            if (!delivery_->Enqueue(std::move(message), subscriber != nullptr)) {
                VRX_LOG(CD_CONTROL, LEVEL_E, "Error : TS_CDC_PACKET_SENDING_FAILED");
                return kErrSendFailed;
            }
            // An initial event queued: events to all may follow it now.
            if (!checkSid && subscriber != nullptr) {
                subscriber->initialEventSent = true;
            }
        }
    }
    // The lock is released by now: a blocking send under mutex_ would hold up requests, timers and
    // other events.
    if (sync) {
        const std::string packet = FormSingleNotify(callbackPath, sid, ip, port, body);
        VRX_LOG(CD_CONTROL, LEVEL_S, "Sending Sync Single Event to ip_address [%s] [%s]",
                ip.c_str(), packet.c_str());
        boost::shared_ptr<utils::HTTPInfo> response;
        return network_layer::SendSyncTCPPacket(ip, port, packet, static_cast<int>(packet.size()),
                                                response);
    }
    // Called without mutex_, because a delivery outcome ends in OnDeliveryOutcome, which locks it.
    delivery_->Pump();
    return 0;
}

// Queues one message for each subscriber whose initial event is done. Without sync, 0 means each
// of them was queued, also when there were none; with sync the call waits for the deliveries, up
// to kSyncFanOutLimit.
int SubscribeHandler::SendMulticastEvent(const std::string& body, const std::string& eventUrl,
                                         bool sync) {
    boost::shared_ptr<EventDelivery::Waiter> waiter;
    if (sync) {
        waiter = boost::make_shared<EventDelivery::Waiter>();
    }
    // Subscribers to drop are collected first: Drop locks mutex_ itself and erases from the map
    // that the loop below is walking.
    std::vector<std::string> backlogged;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(eventUrl);
        if (it == services_.end()) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "No valid service found!");
            return kErrNoService;
        }
        std::string date;
        if (utils::Generate_CurrentDate(date) != 0) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "Generate_CurrentDate failed!");
            return kErrNoDate;
        }
        // Queued under mutex_: two events to one subscriber are queued in
        // the order of their SEQ.
        for (auto& entry : it->second->subscribers) {
            SubscriberInfo& s = *entry.second;
            // Skipped without using up an event key, so the subscriber's numbering is unaffected
            // by events it was not sent.
            if (!s.initialEventSent) {
                continue;
            }
            // Event keys wrap to 1, never to 0 (UDA 1.1, 4.2.1).
            if (s.seq == UINT32_MAX) {
                s.seq = 1;
            }
            EventDelivery::Message message;
            message.sid = s.sid;
            message.targets = s.targets;
            message.single = false;
            message.seq = s.seq;
            message.date = date;
            message.body = body;
            message.waiter = waiter;
            // Announced before queueing, because a delivery could otherwise finish on another
            // thread before the waiter counts it. A refused message is balanced by Done(false)
            // below.
            if (waiter) {
                waiter->Expect(1);
            }
            if (!delivery_->Enqueue(std::move(message), true)) {
                // It cannot keep up and has missed an event for good.
                if (waiter) {
                    waiter->Done(false);
                }
                backlogged.push_back(s.sid);
                continue;
            }
            // Advances only after the message was accepted: if 5 was queued, the next event
            // carries 6.
            ++s.seq;
        }
    }
    for (const std::string& sid : backlogged) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Error : TS_CDC_PACKET_SENDING_FAILED");
        Drop(sid, "too many events waiting");
    }
    delivery_->Pump();
    if (sync) {
        // The backlogged list is not consulted here, as each refusal was already reported to the
        // waiter as a failure.
        return waiter->Wait(kSyncFanOutLimit) ? 0 : kErrSendFailed;
    }
    return backlogged.empty() ? 0 : kErrSendFailed;
}

// Counts failures in a row; one success sets the count back to 0. The failure that brings it to
// kMaxConsecutiveFailures drops the subscriber, and earlier ones return from inside the loop.
void SubscribeHandler::OnDeliveryOutcome(const std::string& sid, bool delivered) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& service : services_) {
            auto sub = service.second->subscribers.find(sid);
            if (sub == service.second->subscribers.end()) {
                continue;
            }
            if (delivered) {
                sub->second->failures = 0;
                return;
            }
            if (++sub->second->failures < kMaxConsecutiveFailures) {
                return;
            }
            break;
        }
    }
    // Also reached when no service holds the SID any more. Drop then finds nothing to erase and
    // just tells the delivery queue to forget it.
    if (!delivered) {
        Drop(sid, "its deliveries keep failing");
    }
}

// Erases the subscriber under the lock, then cancels its timers without it. Must be called with
// mutex_ released. An unknown SID is not logged, but its deliveries are still forgotten.
void SubscribeHandler::Drop(const std::string& sid, const char* why) {
    std::vector<int> timers;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& service : services_) {
            auto sub = service.second->subscribers.find(sid);
            if (sub == service.second->subscribers.end()) {
                continue;
            }
            // May be 0 when no timer is recorded, which CancelTimer ignores.
            timers.push_back(sub->second->expiryTimerId);
            if (!sub->second->initialEventRequested) {
                timers.push_back(sub->second->initialEventTimerId);
            }
            service.second->subscribers.erase(sub);
            found = true;
            break;
        }
    }
    if (found) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Subscriber [%s] dropped: %s", sid.c_str(), why);
    }
    for (int id : timers) {
        CancelTimer(id);
    }
    delivery_->Forget(sid);
}

// Returns copies made under the lock, so the result does not follow later changes. The URL has to
// be the registered key, as no path matching is done; an unknown one gives an empty list.
std::vector<SubscribeHandler::SubscriberInfo> SubscribeHandler::Subscribers(
    const std::string& eventUrl) {
    std::vector<SubscriberInfo> out;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = services_.find(eventUrl);
    if (it != services_.end()) {
        for (const auto& entry : it->second->subscribers) {
            out.push_back(*entry.second);
        }
    }
    return out;
}

std::size_t SubscribeHandler::SubscriberCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = 0;
    for (const auto& service : services_) {
        total += service.second->subscribers.size();
    }
    return total;
}

// Empties the map first, so requests and timers still under way find no service, then unregisters
// the listener and stops timers, delivery and executor. Setting the id to -1 keeps a repeated call
// from unregistering twice.
void SubscribeHandler::CleanUp() {
    std::map<std::string, boost::shared_ptr<ServiceInfo>> services;
    int listenerId = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        services.swap(services_);
        listenerId = listener_id_;
        listener_id_ = -1;
    }
    if (listenerId != -1) {
        network_layer::UnRegisterRequestListener(listenerId);
    }
    // Works on the swapped-out map, so mutex_ is not held while calling into the timer.
    for (const auto& service : services) {
        for (const auto& entry : service.second->subscribers) {
            CancelTimer(entry.second->expiryTimerId);
            CancelTimer(entry.second->initialEventTimerId);
        }
    }
    delivery_->Stop();
    // Waits for a callback still running, unless this is one.
    executor_->Stop();
}

// Casts back to the real type first: deleting through a void pointer is undefined behaviour and
// would not destroy the strings. Null is accepted, as CancelTimer relies on.
void SubscribeHandler::ReleaseTimerArg(void* data) {
    delete static_cast<TimerArg*>(data);
}

// The shared pointer keeps the handler alive during the call, and OnTimerExpiry takes the argument
// over. With no instance installed, the argument still has to be freed here.
void SubscriptionExpiryTimerCallback(int /*timerId*/, void* data) {
    boost::shared_ptr<SubscribeHandler> handler = SubscribeHandler::GetInstance();
    if (handler) {
        handler->OnTimerExpiry(data);
    } else {
        SubscribeHandler::ReleaseTimerArg(data);
    }
}

// Follows the same ownership rule as the expiry callback: either the handler takes the argument or
// it is freed here.
void InitialEventTimerCallback(int /*timerId*/, void* data) {
    boost::shared_ptr<SubscribeHandler> handler = SubscribeHandler::GetInstance();
    if (handler) {
        handler->OnInitialEventTimerExpiry(data);
    } else {
        SubscribeHandler::ReleaseTimerArg(data);
    }
}

}  // namespace cd_control
}  // namespace vrx_upnp
