#ifndef VRX_CD_DISCOVERY_DISCOVERYREQUESTLISTENER_H
#define VRX_CD_DISCOVERY_DISCOVERYREQUESTLISTENER_H

#include <cstdint>
#include <map>
#include <mutex>
#include <random>

#include <boost/shared_ptr.hpp>

#include "network_layer/RequestListeners.h"
#include "utils/HTTPInfo.h"
#include "utils/Singleton.h"

namespace vrx_upnp {
namespace cd_discovery {

// Receives the M-SEARCH datagrams (pattern "M-SEARCH,*,HTTP/1.1,HOST,MX,ST,
// MAN") and answers them with SendMsearchResponse. A search with MX of 1
// or more is answered after a random delay of up to MX seconds (UPnP
// Device Architecture 1.1, 1.3.3) on a timer, so no dispatch thread sleeps;
// an MX of 0, or one that is not a number, is answered at once.
class DiscoveryRequestListener : public network_layer::UDPRequestListener {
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

    ~DiscoveryRequestListener() override;

  private:
    friend class utils::Singleton<DiscoveryRequestListener>;
    struct Pending {
        boost::shared_ptr<utils::HTTPInfo> request;
        int timerId = 0;
    };

    DiscoveryRequestListener();
    static void __OnSearchDelayExpired(int timerId, void* key);
    void __AnswerPending(std::uintptr_t key);

    std::mutex mutex_;
    std::map<std::uintptr_t, Pending> pending_;  // guarded by mutex_
    std::uintptr_t next_key_ = 1;                // guarded by mutex_
    std::mt19937 random_;                        // guarded by mutex_
};

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
