#include "cd_discovery/DiscoveryRequestListener.h"

#include <exception>
#include <mutex>
#include <vector>

#include "cd_discovery/SSDPMessages.h"
#include "cd_discovery/SSDPSearchResponse.h"
#include "cd_discovery/SearchRateLimiter.h"
#include "utils/Log.h"
#include "utils/Singleton.h"
#include "utils/Timer.h"

namespace vrx_upnp {
namespace cd_discovery {

using vrx_utils::log::CD_DISCOVERY;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_S;

namespace {

// Runs `work`, logging instead of passing on what it throws: the dispatch
// and timer threads serve everything else.
template <typename Work>
void Guarded(Work work) {
    try {
        work();
    } catch (const std::exception& e) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "search not answered: %s", e.what());
    } catch (...) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "search not answered: unknown exception");
    }
}

}  // namespace

boost::shared_ptr<DiscoveryRequestListener> DiscoveryRequestListener::GetInstance() {
    return utils::Singleton<DiscoveryRequestListener>::GetShared();
}

void DiscoveryRequestListener::Terminate() {
    boost::shared_ptr<DiscoveryRequestListener> instance =
        utils::Singleton<DiscoveryRequestListener>::Release();
    // The local pointer keeps the listener alive until its searches are cancelled.
    if (instance) {
        instance->CancelPendingSearches();
    }
}

DiscoveryRequestListener::DiscoveryRequestListener() : random_(std::random_device{}()) {}

DiscoveryRequestListener::~DiscoveryRequestListener() = default;

void DiscoveryRequestListener::OnUDPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request) {
    if (!request) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Invalid http packet");
        return;
    }
    Guarded([&] { Handle(request); });
}

void DiscoveryRequestListener::Answer(const boost::shared_ptr<utils::HTTPInfo>& request) {
    if (SendMsearchResponse(request) != 0) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "SendMsearchResponse failed!");
    }
}

void DiscoveryRequestListener::Handle(const boost::shared_ptr<utils::HTTPInfo>& request) {
    stSearchRequest search;
    if (ReadSearchRequest(*request, search) != kSearchAnswer || !SearchFromOwnSubnet(search)) {
        // Answers nothing; says why in the log.
        Answer(request);
        return;
    }
    std::uintptr_t key = 0;
    std::chrono::milliseconds delay(0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const SearchRateLimiter::Verdict verdict = limiter_.Admit(
            search.clientIp, search.clientPort, search.st, SearchRateLimiter::Clock::now());
        if (verdict != SearchRateLimiter::kAdmitted) {
            VRX_LOG(CD_DISCOVERY, LEVEL_S, "search from %s:%d not answered: %s",
                    search.clientIp.c_str(), search.clientPort,
                    SearchRateLimiter::VerdictText(verdict));
            return;
        }
        delay = SearchAnswerDelay(search.mx, static_cast<std::uint32_t>(random_()));
        last_delay_ = delay;
        if (delay.count() > 0 && pending_.size() < kMaxPendingSearches) {
            key = next_key_++;
            pending_[key].request = request;
        }
    }
    if (key != 0) {
        // Started outside mutex_: the timer service holds its own lock
        // while a callback runs, and the callback takes mutex_.
        int timerId = 0;
        try {
            timerId = utils::Timer::GetInstance()->Start(
                static_cast<int>(delay.count()), &DiscoveryRequestListener::OnSearchDelayExpired,
                reinterpret_cast<void*>(key));
        } catch (const std::exception& e) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "search delay timer failed: %s", e.what());
        }
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(key);
        if (timerId != 0) {
            if (it != pending_.end()) {
                it->second.timerId = timerId;
            }
            return;
        }
        if (it != pending_.end()) {
            pending_.erase(it);
        }
        VRX_LOG(CD_DISCOVERY, LEVEL_D, "search answered without its delay");
    }
    Answer(request);
}

void DiscoveryRequestListener::OnSearchDelayExpired(int timerId, void* key) {
    (void)timerId;
    boost::shared_ptr<DiscoveryRequestListener> self =
        utils::Singleton<DiscoveryRequestListener>::PeekShared();
    if (!self) {
        return;
    }
    self->AnswerPending(reinterpret_cast<std::uintptr_t>(key));
}

// Runs on the timer thread, which serves every other timer: no exception
// may end it.
void DiscoveryRequestListener::AnswerPending(std::uintptr_t key) {
    boost::shared_ptr<utils::HTTPInfo> request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(key);
        if (it == pending_.end()) {
            return;
        }
        request = it->second.request;
    }
    Guarded([&] { Answer(request); });
    // Erased only now, so CancelPendingSearches still finds the timer and
    // waits for this answer to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(key);
}

// Collects the ids under the lock but cancels without it, because a cancel that waits for a
// running callback would deadlock if that callback needed mutex_.
void DiscoveryRequestListener::CancelPendingSearches() {
    std::vector<int> timers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : pending_) {
            // An id of 0 means the timer's start has not been recorded yet; if it fires later, it
            // finds no entry and sends nothing.
            if (entry.second.timerId != 0) {
                timers.push_back(entry.second.timerId);
            }
        }
    }
    if (!timers.empty()) {
        try {
            utils::Timer* timer = utils::Timer::GetInstance();
            for (int id : timers) {
                timer->Cancel(id, nullptr);
            }
        } catch (const std::exception& e) {
            VRX_LOG(CD_DISCOVERY, LEVEL_E, "search delay timers not cancelled: %s", e.what());
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Also reached when cancelling threw, so timers still running find nothing to answer.
    pending_.clear();
}

// Includes searches whose answer is being sent right now, as their entry goes only afterwards.
std::size_t DiscoveryRequestListener::PendingSearches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

std::chrono::milliseconds DiscoveryRequestListener::LastScheduledDelay() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_delay_;
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
