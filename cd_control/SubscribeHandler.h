#ifndef VRX_CD_CONTROL_SUBSCRIBEHANDLER_H
#define VRX_CD_CONTROL_SUBSCRIBEHANDLER_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "cd_control/ControlRecords.h"
#include "network_layer/RequestListeners.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace cd_control {

// Accepts SUBSCRIBE (new and renewal) and UNSUBSCRIBE requests for the
// registered event URLs, keeps the subscribers with their timers and sends
// event NOTIFY messages (UPnP Device Architecture 1.1, 4).
//
// Events go only to a callback on the subnet of the interface the SUBSCRIBE
// arrived on (CallStranger). Asynchronous sends start one outgoing request
// per subscriber and never wait for it: a callback that does not answer
// costs one attempt, bounded by the network layer's request timeout.
//
// Locking: mutex_ guards the maps. It is never held while calling the
// application, the timer service (whose callbacks take mutex_ with the
// timer lock held) or a blocking send. Timer callbacks identify their
// subscriber by event URL, SID and a generation number, so a timer that
// fires while a renewal replaces it does nothing.
class SubscribeHandler : public network_layer::TCPRequestListener,
                         public boost::enable_shared_from_this<SubscribeHandler> {
  public:
    static constexpr int kInitialEventDelayMs = 500;
    // Result codes of the event functions.
    static constexpr int kErrNoSubscriber = 7000;
    static constexpr int kErrNoService = 7001;
    static constexpr int kErrSendFailed = 7002;
    static constexpr int kErrNoDate = 1;

    struct SubscriberInfo {
        std::string sid;
        std::string eventUrl;
        std::string callbackPath;
        int expiryTimerId = 0;  // 0 for an infinite subscription
        int timeout = 0;        // seconds; 0 infinite
        int port = 0;
        std::string ip;
        uint32_t seq = 1;  // next key of an event to all
        int initialEventTimerId = 0;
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

    // Single NOTIFY (SEQ 0). `checkSid` refuses a SID that is not a
    // subscriber of the service (7000). 7001 unknown event URL.
    int SendSingleEvent(const std::string& ip, const int& port, const std::string& sid,
                        const std::string& body, const std::string& callbackPath,
                        const std::string& eventUrl, bool checkSid, bool sync);
    // NOTIFY to every subscriber whose initial event was requested. 0; 7001;
    // 1 without a date; 7002 when a send failed (the others are still sent).
    int SendMulticastEvent(const std::string& body, const std::string& eventUrl, bool sync);

    // Expiry and initial-event timers.
    void OnTimerExpiry(void* data);
    void OnInitialEventTimerExpiry(void* data);

    // Frees the argument of one of this handler's timers.
    static void ReleaseTimerArg(void* data);

    // Subscribers of `eventUrl` (copies), for tests and diagnostics.
    std::vector<SubscriberInfo> Subscribers(const std::string& eventUrl);

  private:
    struct TimerArg;

    void HandleSubscribeMessage(const boost::shared_ptr<utils::HTTPInfo>& request, void* session);
    void HandleSubscribeRequest(const boost::shared_ptr<utils::HTTPInfo>& request, void* session,
                                const std::string& eventUrl);
    void HandleReSubscribeRequest(const boost::shared_ptr<utils::HTTPInfo>& request, void* session,
                                  const std::string& eventUrl, const std::string& sid);
    void HandleUnSubscribeMessage(const boost::shared_ptr<utils::HTTPInfo>& request, void* session);
    void __StartExpiryTimer(const std::string& eventUrl, const std::string& sid, int timeout,
                            uint64_t generation);
    void __StartInitialEventTimer(const std::string& eventUrl, const std::string& sid);
    void __StartSubscriberTimer(bool expiry, const std::string& eventUrl, const std::string& sid,
                                int milliseconds, uint64_t generation);
    void __CancelTimer(int timerId);
    void CleanUp();

    std::mutex mutex_;
    // By event URL, ordered by its text.
    std::map<std::string, boost::shared_ptr<ServiceInfo>> services_;  // guarded by mutex_
    int listener_id_;                                                 // guarded by mutex_
};

// Timer functions; they forward to the live instance.
void SubscriptionExpiryTimerCallback(int timerId, void* data);
void InitialEventTimerCallback(int timerId, void* data);

// "uuid:" followed by a random version-4 UUID.
std::string GenerateSID();

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
