/*
 * Keeps the event subscriptions of registered services: it answers SUBSCRIBE, renewal and
 * UNSUBSCRIBE requests, ends subscriptions by timer and sends NOTIFY messages. A new subscriber
 * enters its service's map under mutex_, gets an expiry timer unless its duration is infinite, and
 * is answered; a short timer then asks the application for the initial event, and until it fires
 * multicast events pass the subscriber over. Timers carry copies of the keys, not pointers, and
 * look the subscriber up again when they fire. Timer calls and application callbacks run outside
 * mutex_. A service must be registered before a SUBSCRIBE can find it.
 */
#include "cd_control/SubscribeHandler.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "cd_control/ActionHandler.h"
#include "cd_control/GenaMessages.h"
#include "cd_control/GenaRequestParser.h"
#include "cd_control/SessionAnswer.h"
#include "network_layer/ClientManager.h"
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

// Heap argument of one timer. It is freed by whoever receives it: the handler method when the
// timer fires, the cancelling code when the timer is stopped first, or the plain callback when no
// handler exists any more.
struct SubscribeHandler::TimerArg {
    std::string eventUrl;  // the service's registered URL
    std::string sid;
    // Used by expiry timers only; initial-event timers carry 0 and do not compare it.
    uint64_t generation;
};

namespace {
typedef utils::Singleton<SubscribeHandler> Instance;

// Extra wait of a synchronous fan-out beyond the network layer's own
// request limit, for the last completions to be dispatched.
constexpr std::chrono::milliseconds kSyncFanOutSlack{2000};

// Counts the answers of outgoing event requests; events need no answer, so
// this only lets a synchronous fan-out wait for its sends.
class EventResponseListener : public network_layer::ResponseListener {
  public:
    void OnResponseReceived(boost::shared_ptr<utils::HTTPInfo> /*response*/,
                            const int& /*sessionId*/) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Completions are only counted, not matched to a subscriber, so one listener can serve a
        // whole fan-out.
        ++answered_;
        done_.notify_all();
    }
    // Waits until `count` answers arrived or `limit` passed.
    void WaitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before the first wait, so answers that came earlier count and a
        // `count` of 0 returns at once.
        done_.wait_for(lock, limit, [&] { return answered_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t answered_ = 0;  // guarded by mutex_
};

// Returns the timer id, or 0 when no timer was started; in that case `data` still belongs to the
// caller.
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
    // With an empty mask IsCallbackAllowed admits nothing but loopback callbacks on a loopback
    // address.
    return std::string();
}

// Tests presence only; the value is dropped.
bool HasHeader(const boost::shared_ptr<utils::HTTPInfo>& request, const char* name) {
    std::string value;
    return request->GetHeaderValue(name, value) == 0;
}
}  // namespace

std::string GenerateSID() {
    try {
        // A generator must not be used by several threads at once; one per thread avoids a lock.
        thread_local boost::uuids::random_generator generator;
        return "uuid:" + boost::uuids::to_string(generator());
    } catch (const std::exception&) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Bad Cast Exception while converting UUID to string!");
        // The empty string signals failure, which HandleSubscribeRequest answers with a server
        // error.
        return std::string();
    }
}

// The shared pointer keeps the handler alive while a caller uses it, even if DestroyInstance runs
// meanwhile.
boost::shared_ptr<SubscribeHandler> SubscribeHandler::GetInstance() {
    return Instance::PeekShared();
}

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
    int id = -1;
    // Registration comes before Install, so a failure here leaves no installed instance that would
    // receive no requests.
    if (network_layer::RegisterTCPRequestListener(
            std::vector<std::string>{"SUBSCRIBE", "UNSUBSCRIBE"}, handler, id) != 0) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "SUBSCRIBE pattern registration failed");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(handler->mutex_);
        handler->listener_id_ = id;
    }
    // Another thread may have installed an instance since the check at the top. This handler's
    // registration is then taken back, and the call still succeeds because an instance exists.
    if (!Instance::Install(handler)) {
        network_layer::UnRegisterRequestListener(id);
    }
    return true;
}

void SubscribeHandler::DestroyInstance() {
    // Taken out before it is wound down: a timer that fires from now on finds no instance and just
    // frees its argument.
    boost::shared_ptr<SubscribeHandler> instance = Instance::Release();
    if (instance) {
        instance->CleanUp();
    }
}

// -1 means that no listener is registered, and CleanUp then skips the unregistering.
SubscribeHandler::SubscribeHandler() : listener_id_(-1) {}

SubscribeHandler::~SubscribeHandler() = default;

int SubscribeHandler::RegisterService(const std::string& eventUrl, const std::string& serviceTag,
                                      const SubscriptionCallback& callback) {
    if (eventUrl.empty()) {
        return 0;
    }
    boost::shared_ptr<ServiceInfo> service = boost::make_shared<ServiceInfo>();
    service->serviceTag = serviceTag;
    service->callback = callback;
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace leaves an existing entry alone, so registering a URL twice returns 0 and keeps the
    // first service with its subscribers.
    return services_.emplace(eventUrl, service).second ? 1 : 0;
}

int SubscribeHandler::UnRegisterService(const std::string& eventUrl) {
    boost::shared_ptr<ServiceInfo> service;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(eventUrl);
        if (it == services_.end()) {
            VRX_LOG(CD_CONTROL, LEVEL_I, "No services to remove.");
            return 0;
        }
        // This reference keeps the subscribers alive after the erase, so their timers can be
        // cancelled without holding mutex_. A timer that fires in between finds no service and
        // returns.
        service = it->second;
        services_.erase(it);
    }
    for (const auto& entry : service->subscribers) {
        __CancelTimer(entry.second->expiryTimerId);
        __CancelTimer(entry.second->initialEventTimerId);
    }
    return 1;
}

void SubscribeHandler::OnTCPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request,
                                            void* session) {
    try {
        // A missing request or a response is answered like a wrong method.
        if (!request || !request->IsRequest()) {
            SendAnswer(kGenaWrongMethod, session);
            return;
        }
        // The network layer matches patterns by substring, so anything that
        // mentions "subscribe" lands here: the method decides.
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
                if (control) {
                    control->OnTCPRequestReceived(request, session);
                    return;
                }
                // Without a control handler the POST gets the wrong-method answer below.
                break;
            }
            default:
                break;
        }
        SendAnswer(kGenaWrongMethod, session);
    } catch (const std::exception& e) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "GENA request failed: %s", e.what());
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
    // The presence of SID alone separates a renewal from a new subscription; whether the SID is
    // known is checked later, under the lock.
    if (request->GetHeaderValue("SID", sid) == 0) {
        HandleReSubscribeRequest(request, session, eventUrl, sid);
    } else {
        HandleSubscribeRequest(request, session, eventUrl);
    }
}

// Accepts a new subscription. The checks run in the order NT, CALLBACK, subnet, SID creation and
// service lookup, and the first one that fails decides the answer. Nothing is stored until all of
// them have passed.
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
    stCallbackTarget target;
    if (!ParseCallbackHeader(callback, target)) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " ip port or callback Error ");
        SendAnswer(kGenaPreconditionB, session);
        return;
    }
    VRX_LOG(CD_CONTROL, LEVEL_S, "Got Subscription request from ip_address [%s]:[%d] callback [%s]",
            target.ip.c_str(), target.port, target.path.c_str());
    std::string localIp;
    request->GetMyIpAddress(localIp);
    // An empty local address is refused too, since it does not parse as IPv4.
    if (!IsCallbackAllowed(target.ip, localIp, NetmaskOf(localIp))) {
        // Never let the device be aimed at a third party (CallStranger).
        VRX_LOG(CD_CONTROL, LEVEL_E, "CALLBACK [%s] is outside the subnet of [%s]",
                target.ip.c_str(), localIp.c_str());
        SendAnswer(kGenaPreconditionB, session);
        return;
    }
    std::string timeoutText;
    // A missing TIMEOUT is logged but is no error: ParseTimeoutHeader then gives 1800 seconds.
    const bool hasTimeout = request->GetHeaderValue("TIMEOUT", timeoutText) == 0;
    if (!hasTimeout || timeoutText.empty()) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " Timeout Error ");
    }
    const int timeout = ParseTimeoutHeader(hasTimeout, timeoutText);
    const std::string sid = GenerateSID();
    if (sid.empty()) {
        SendAnswer(kGenaServerError, session);
        return;
    }
    const std::string path = RequestPath(eventUrl);
    std::string serviceKey;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = services_.find(path);
        if (found == services_.end()) {
            for (auto it = services_.begin(); it != services_.end(); ++it) {
                if (boost::algorithm::ends_with(it->first, path)) {
                    found = it;
                    break;
                }
            }
        }
        if (found == services_.end()) {
            VRX_LOG(CD_CONTROL, LEVEL_S, "Error!, Subscription failed, invalid event URL![%s]",
                    eventUrl.c_str());
            SendAnswer(kGenaNotFound, session);
            return;
        }
        // The timers look the service up by exact key, so they need the registered URL rather than
        // the requested one.
        serviceKey = found->first;
        boost::shared_ptr<SubscriberInfo> subscriber = boost::make_shared<SubscriberInfo>();
        subscriber->sid = sid;
        subscriber->eventUrl = eventUrl;
        subscriber->callbackPath = target.path;
        subscriber->timeout = timeout;
        subscriber->port = target.port;
        subscriber->ip = target.ip;
        // Each renewal raises this number. An expiry timer may end the subscription only while the
        // number it carries is still the current one.
        subscriber->expiryGeneration = 1;
        generation = subscriber->expiryGeneration;
        // A SID already in use is refused and its present subscriber stays untouched.
        if (!found->second->subscribers.emplace(sid, subscriber).second) {
            SendAnswer(kGenaServerError, session);
            return;
        }
    }
    // A duration of 0 is infinite and gets no expiry timer.
    if (timeout != 0) {
        __StartExpiryTimer(serviceKey, sid, timeout, generation);
    }
    std::string date;
    if (utils::Generate_CurrentDate(date) != 0) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Generate_CurrentDate failed!");
        // Answer anyway, and keep no subscriber the control point never
        // learnt of.
        int expiry = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = services_.find(serviceKey);
            if (it != services_.end()) {
                auto sub = it->second->subscribers.find(sid);
                if (sub != it->second->subscribers.end()) {
                    // The id is read under the lock and cancelled after it. If the subscriber is
                    // already gone, expiry stays 0 and __CancelTimer does nothing.
                    expiry = sub->second->expiryTimerId;
                    it->second->subscribers.erase(sub);
                }
            }
        }
        __CancelTimer(expiry);
        SendAnswer(kGenaServerError, session);
        return;
    }
    // The answer goes out before the initial-event timer starts, because the control point learns
    // its SID from this answer and the event refers to it.
    SendAnswer(FormSubscribeResponse(sid, date, timeout), session);
    __StartInitialEventTimer(serviceKey, sid);
}

// Renews a subscription by replacing its expiry timer. The duration is the one stored when the
// subscription was made, and the SID stays the same.
void SubscribeHandler::HandleReSubscribeRequest(const boost::shared_ptr<utils::HTTPInfo>& request,
                                                void* session, const std::string& eventUrl,
                                                const std::string& sid) {
    if (!HasHeader(request, "HOST")) {
        SendAnswer(kGenaPreconditionE, session);
        return;
    }
    // NT and CALLBACK belong to a new subscription and contradict the SID of a renewal.
    if (HasHeader(request, "NT") || HasHeader(request, "CALLBACK")) {
        SendAnswer(kGenaBadRequestB, session);
        return;
    }
    int oldTimer = 0;
    int timeout = 0;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(eventUrl);
        if (it == services_.end() || it->second->subscribers.count(sid) == 0) {
            SendAnswer(kGenaPreconditionD, session);
            return;
        }
        SubscriberInfo& subscriber = *it->second->subscribers[sid];
        oldTimer = subscriber.expiryTimerId;
        subscriber.expiryTimerId = 0;
        // Cancelling alone is not enough, as the old timer may already be firing and waiting for
        // mutex_. It carries, say, 1, finds 2 here and leaves the subscriber alone.
        generation = ++subscriber.expiryGeneration;
        timeout = subscriber.timeout;
    }
    __CancelTimer(oldTimer);
    std::string date;
    if (utils::Generate_CurrentDate(date) != 0) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Generate_CurrentDate failed!");
        SendAnswer(kGenaServerError, session);
    } else {
        SendAnswer(FormSubscribeResponse(sid, date, timeout), session);
    }
    // Restarted even when the date failed: the old timer is gone, and without a new one the
    // subscription would never expire.
    if (timeout != 0) {
        __StartExpiryTimer(eventUrl, sid, timeout, generation);
    }
}

void SubscribeHandler::HandleUnSubscribeMessage(const boost::shared_ptr<utils::HTTPInfo>& request,
                                                void* session) {
    std::string sid;
    std::string uri;
    request->GetHeaderValue("SID", sid);
    request->GetURI(uri);
    // The results of the two reads above need no check, because an empty SID or URI is refused
    // here.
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(uri);
        if (it == services_.end()) {
            SendAnswer(kGenaPreconditionD, session);
            return;
        }
        auto sub = it->second->subscribers.find(sid);
        if (sub == it->second->subscribers.end()) {
            SendAnswer(kGenaPreconditionD, session);
            return;
        }
        // The record, the callback and the tag are taken along so that the rest can run after the
        // entry is erased and the lock released.
        subscriber = sub->second;
        it->second->subscribers.erase(sub);
        callback = it->second->callback;
        serviceTag = it->second->serviceTag;
    }
    __CancelTimer(subscriber->expiryTimerId);
    if (!subscriber->initialEventSent && subscriber->initialEventTimerId != 0) {
        // Cancelled here and not through __CancelTimer, because the returned argument tells
        // whether the timer was still pending. __CancelTimer would free it without saying so.
        void* data = nullptr;
        try {
            utils::Timer::GetInstance()->Cancel(subscriber->initialEventTimerId, &data);
        } catch (const std::exception&) {
        }
        // Only a timer stopped before it ran still owes the application its
        // initial-event request.
        if (data != nullptr) {
            ReleaseTimerArg(data);
            if (callback) {
                // An exception from the application must not keep the control point from getting
                // its answer.
                try {
                    callback(subscriber->ip, subscriber->port, subscriber->sid,
                             subscriber->callbackPath, serviceTag);
                } catch (...) {
                    VRX_LOG(CD_CONTROL, LEVEL_E, "Subscription callback threw");
                }
            }
        }
    }
    VRX_LOG(CD_CONTROL, LEVEL_I, "Processed unsubscribe for sid [%s]", sid.c_str());
    SendAnswer(kGenaUnsubscribed, session);
}

void SubscribeHandler::__StartExpiryTimer(const std::string& eventUrl, const std::string& sid,
                                          int timeout, uint64_t generation) {
    // A duration is at most 86400 seconds, so the product is at most 86,400,000 and fits an int.
    __StartSubscriberTimer(true, eventUrl, sid, timeout * 1000, generation);
}

void SubscribeHandler::__StartInitialEventTimer(const std::string& eventUrl,
                                                const std::string& sid) {
    __StartSubscriberTimer(false, eventUrl, sid, kInitialEventDelayMs, 0);
}

// Starts a timer without holding mutex_, then records its id with the subscriber if the timer is
// still wanted, and cancels it otherwise. `expiry` selects both the callback and the test for
// being wanted.
void SubscribeHandler::__StartSubscriberTimer(bool expiry, const std::string& eventUrl,
                                              const std::string& sid, int milliseconds,
                                              uint64_t generation) {
    TimerArg* arg = new TimerArg{eventUrl, sid, generation};
    const int id = StartTimer(
        milliseconds, expiry ? &SubscriptionExpiryTimerCallback : &InitialEventTimerCallback, arg);
    // No timer took the argument over, so it is freed here.
    if (id == 0) {
        delete arg;
        return;
    }
    {
        // The timer may have fired, or the subscriber may have been renewed or removed, between
        // the start and this lock, so everything is looked up again.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(eventUrl);
        if (it != services_.end()) {
            auto sub = it->second->subscribers.find(sid);
            if (sub != it->second->subscribers.end()) {
                SubscriberInfo& s = *sub->second;
                // A renewal in the meantime raised the generation and starts its own timer;
                // storing this id would mix up the two.
                if (expiry && s.expiryGeneration == generation) {
                    s.expiryTimerId = id;
                    return;
                }
                // If the timer has already run, its id is stale and must not be stored.
                if (!expiry && !s.initialEventSent) {
                    s.initialEventTimerId = id;
                    return;
                }
            }
        }
    }
    __CancelTimer(id);  // the subscriber went away meanwhile
}

// Stops a timer and frees its argument. Id 0 stands for no timer, so callers can pass ids
// unchecked.
void SubscribeHandler::__CancelTimer(int timerId) {
    if (timerId == 0) {
        return;
    }
    void* data = nullptr;
    try {
        utils::Timer::GetInstance()->Cancel(timerId, &data);
    } catch (const std::exception&) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Timer service unavailable");
    }
    // The argument comes back only from a timer stopped before it ran. Otherwise data is null and
    // the release does nothing.
    ReleaseTimerArg(data);
}

// Ends a subscription whose time is up. The application is not told.
void SubscribeHandler::OnTimerExpiry(void* data) {
    // Takes ownership, so each early return below frees the argument.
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
        if (!sub->second->initialEventSent) {
            // An initial event still pending has no receiver any more; its timer is cancelled
            // after the lock is released.
            initialTimer = sub->second->initialEventTimerId;
        }
        it->second->subscribers.erase(sub);
    }
    VRX_LOG(CD_CONTROL, LEVEL_I, "Subscription [%s] expired", arg->sid.c_str());
    __CancelTimer(initialTimer);
}

// Asks the application, through the service's callback, to send the first event to one new
// subscriber.
void SubscribeHandler::OnInitialEventTimerExpiry(void* data) {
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
        if (sub == it->second->subscribers.end() || sub->second->initialEventSent) {
            return;
        }
        // Set under the lock and before the callback: the request is made once at most, and
        // multicast events include this subscriber from now on.
        sub->second->initialEventSent = true;
        sub->second->initialEventTimerId = 0;
        // Copied because the subscriber may be removed while the callback runs. The callback runs
        // unlocked, so it can call SendSingleEvent, which locks mutex_ itself.
        subscriber = *sub->second;
        callback = it->second->callback;
        serviceTag = it->second->serviceTag;
    }
    if (callback) {
        try {
            callback(subscriber.ip, subscriber.port, subscriber.sid, subscriber.callbackPath,
                     serviceTag);
        } catch (...) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "Subscription callback threw");
        }
    }
}

// Sends one event to the given address. The service must be registered; the SID is looked up only
// when `checkSid` is set. The subscriber's event key is neither read nor advanced.
int SubscribeHandler::SendSingleEvent(const std::string& ip, const int& port,
                                      const std::string& sid, const std::string& body,
                                      const std::string& callbackPath, const std::string& eventUrl,
                                      bool checkSid, bool sync) {
    {
        // The lock covers the lookup only, so a slow receiver cannot hold up other requests.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(eventUrl);
        if (it == services_.end()) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "No valid service found!");
            return kErrNoService;
        }
        if (checkSid && it->second->subscribers.count(sid) == 0) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "No valid subscribers found!");
            return kErrNoSubscriber;
        }
    }
    const std::string packet = FormSingleNotify(callbackPath, sid, ip, port, body);
    const int length = static_cast<int>(packet.size());
    if (sync) {
        VRX_LOG(CD_CONTROL, LEVEL_S, "Sending Sync Single Event to ip_address [%s] [%s]",
                ip.c_str(), packet.c_str());
        boost::shared_ptr<utils::HTTPInfo> response;
        // Blocks until the network layer returns; only its status is passed on and the response
        // itself is dropped.
        return network_layer::SendSyncTCPPacket(ip, port, packet, length, response);
    }
    VRX_LOG(CD_CONTROL, LEVEL_S, "Sending Single Event to ip_address [%s] [%s]", ip.c_str(),
            packet.c_str());
    int sessionId = 0;
    // Nobody waits on this listener; the status only tells whether the send was started.
    return network_layer::SendTCPHTTPPacket(ip, port, packet, length,
                                            boost::make_shared<EventResponseListener>(), sessionId);
}

// Sends one event to the subscribers of a service in two phases: the packets are built under
// mutex_, then sent without it. With `sync` the call also waits, for a limited time, for the
// answers.
int SubscribeHandler::SendMulticastEvent(const std::string& body, const std::string& eventUrl,
                                         bool sync) {
    // Holds copies, so the sending phase needs no subscriber record.
    struct Outgoing {
        std::string ip;
        int port;
        std::string packet;
    };
    std::vector<Outgoing> outgoing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(eventUrl);
        if (it == services_.end()) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "No valid service found!");
            return kErrNoService;
        }
        std::string date;
        // Taken once, so the packets of one event carry the same date.
        if (utils::Generate_CurrentDate(date) != 0) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "Generate_CurrentDate failed!");
            return kErrNoDate;
        }
        outgoing.reserve(it->second->subscribers.size());
        for (auto& entry : it->second->subscribers) {
            SubscriberInfo& s = *entry.second;
            // The initial event has to come first; a subscriber still waiting for it is skipped
            // and its key does not move.
            if (!s.initialEventSent) {
                continue;
            }
            // Event keys wrap to 1, never to 0 (UDA 1.1, 4.2.1).
            if (s.seq == UINT32_MAX) {
                s.seq = 1;
            }
            outgoing.push_back(Outgoing{
                s.ip, s.port,
                FormMulticastNotify(s.callbackPath, s.sid, s.seq, date, s.ip, s.port, body)});
            // The key advances when the packet is built, whether or not the send succeeds, so a
            // lost event shows up as a gap in the sequence.
            ++s.seq;
        }
    }
    // Every send only starts a request; none waits for another subscriber.
    boost::shared_ptr<EventResponseListener> listener = boost::make_shared<EventResponseListener>();
    int result = 0;
    std::size_t started = 0;
    for (const Outgoing& o : outgoing) {
        VRX_LOG(CD_CONTROL, LEVEL_S, "Sending Event to ip_address [%s]", o.ip.c_str());
        int sessionId = 0;
        if (network_layer::SendTCPHTTPPacket(o.ip, o.port, o.packet,
                                             static_cast<int>(o.packet.size()), listener,
                                             sessionId) != 0) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "Error : TS_CDC_PACKET_SENDING_FAILED");
            // Noted without leaving the loop: one unreachable subscriber must not cost the others
            // their event.
            result = kErrSendFailed;
        } else {
            // Only started requests are counted, so that the wait below does not run to its limit
            // for a send that never began.
            ++started;
        }
    }
    if (sync) {
        // All subscribers in parallel, bounded like one blocking request.
        listener->WaitFor(started, std::chrono::milliseconds(
                                       network_layer::ClientManager::kSyncRequestTimeoutMs) +
                                       kSyncFanOutSlack);
        return 0;
    }
    // An error here means that at least one send could not be started; the others still went out.
    return result;
}

// Returns copies taken under the lock, which later changes do not touch. An unknown URL gives an
// empty list.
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

// Winds the handler down: it empties the service map, unregisters the listener and cancels the
// timers. A second call finds an empty map and the id -1 and does nothing.
void SubscribeHandler::CleanUp() {
    std::map<std::string, boost::shared_ptr<ServiceInfo>> services;
    int listenerId = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out first, so a timer or request that arrives during the clean-up finds no
        // service, and the timers can be cancelled without the lock.
        services.swap(services_);
        listenerId = listener_id_;
        listener_id_ = -1;
    }
    if (listenerId != -1) {
        network_layer::UnRegisterRequestListener(listenerId);
    }
    for (const auto& service : services) {
        for (const auto& entry : service.second->subscribers) {
            __CancelTimer(entry.second->expiryTimerId);
            __CancelTimer(entry.second->initialEventTimerId);
        }
    }
}

void SubscribeHandler::ReleaseTimerArg(void* data) {
    // The cast restores the real type, without which the two strings would not be destroyed. Null
    // is allowed.
    delete static_cast<TimerArg*>(data);
}

// Entry point for the timer service. The handler method takes the argument over; without a handler
// it is freed here, since nobody else would do it.
void SubscriptionExpiryTimerCallback(int /*timerId*/, void* data) {
    boost::shared_ptr<SubscribeHandler> handler = SubscribeHandler::GetInstance();
    if (handler) {
        handler->OnTimerExpiry(data);
    } else {
        SubscribeHandler::ReleaseTimerArg(data);
    }
}

void InitialEventTimerCallback(int /*timerId*/, void* data) {
    // Held in a local pointer, so the handler outlives the application callback it is about to
    // run.
    boost::shared_ptr<SubscribeHandler> handler = SubscribeHandler::GetInstance();
    if (handler) {
        handler->OnInitialEventTimerExpiry(data);
    } else {
        SubscribeHandler::ReleaseTimerArg(data);
    }
}

}  // namespace cd_control
}  // namespace vrx_upnp
