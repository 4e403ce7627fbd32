#ifndef VRX_CD_DISCOVERY_DISCOVERYREQUESTLISTENER_H
#define VRX_CD_DISCOVERY_DISCOVERYREQUESTLISTENER_H

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>

#include <boost/shared_ptr.hpp>

#include "cd_discovery/SearchRateLimiter.h"
#include "network_layer/RequestListeners.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"
#include "utils/Singleton.h"

namespace vrx_upnp {
namespace cd_discovery {

// Receives the datagrams routed by the pattern "M-SEARCH,*,HTTP/1.1,HOST,
// MX,ST,MAN" and answers the real searches among them (SearchRequestParser
// decides) with SendMsearchResponse, within the limits of a
// SearchRateLimiter, so a flood of searches never sends more than a small
// part of its own bytes back. A search with an MX of 1 or more is answered
// after a random delay of at most kMaxSearchAnswerSpread on a timer (no
// dispatch thread sleeps); an MX of 0, or one that is not a number, at
// once. No exception leaves the dispatch or timer thread.
class VRX_API DiscoveryRequestListener : public network_layer::UDPRequestListener {
  public:
    // Searches waiting for their delay; more are answered at once rather
    // than queued, so a flood cannot grow memory.
    static constexpr std::size_t kMaxPendingSearches = 256;

    // Created on first use; safe against concurrent first use.
    static boost::shared_ptr<DiscoveryRequestListener> GetInstance();
    // Cancels the waiting searches (a running answer is waited for) and
    // releases the singleton.
    static void Terminate();

    void OnUDPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request) override;

    // Cancels the waiting searches; when it returns no delayed answer runs.
    void CancelPendingSearches();
    // Count of searches waiting for their delay.
    std::size_t PendingSearches();
    // The delay the last admitted search was given.
    std::chrono::milliseconds LastScheduledDelay();

    ~DiscoveryRequestListener() override;

  private:
    friend class utils::Singleton<DiscoveryRequestListener>;
    struct Pending {
        boost::shared_ptr<utils::HTTPInfo> request;
        int timerId = 0;
    };

    DiscoveryRequestListener();
    void Handle(const boost::shared_ptr<utils::HTTPInfo>& request);
    static void OnSearchDelayExpired(int timerId, void* key);
    void AnswerPending(std::uintptr_t key);
    static void Answer(const boost::shared_ptr<utils::HTTPInfo>& request);

    std::mutex mutex_;
    std::map<std::uintptr_t, Pending> pending_;  // guarded by mutex_
    std::uintptr_t next_key_ = 1;                // guarded by mutex_
    std::mt19937 random_;                        // guarded by mutex_
    SearchRateLimiter limiter_;                  // guarded by mutex_
    std::chrono::milliseconds last_delay_{0};    // guarded by mutex_
};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
