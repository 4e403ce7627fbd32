/*
 * Moves event messages from per-SID queues to the network layer, at most eight at a time. Enqueue
 * files a message and lists its SID as ready; Pump takes ready SIDs in turn and hands each message
 * to Send as an Attempt; the completion arrives in OnSent, which tries the next URL or ends the
 * message in Finish. A SID is marked busy while its message is under way, which keeps its messages
 * in order. One mutex guards the queues, the ready list and the active set, and it is released
 * before sends, hook calls and waiter updates.
 */
#include "cd_control/EventDelivery.h"

#include <algorithm>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "cd_control/ControlLimits.h"
#include "cd_control/GenaMessages.h"
#include "network_layer/NetworkLayerApi.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace cd_control {

using vrx_utils::log::CD_CONTROL;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_S;

constexpr std::size_t EventDelivery::kMaxConcurrentDeliveries;
constexpr std::size_t EventDelivery::kMaxQueuedPerSubscriber;
std::atomic<long long> EventDelivery::connect_timeout_ms_{kEventConnectTimeout.count()};
std::atomic<long long> EventDelivery::request_timeout_ms_{kEventRequestTimeout.count()};

void EventDelivery::SetTimeouts(std::chrono::milliseconds connect,
                                std::chrono::milliseconds request) {
    // Send loads both values for each URL, so a request already started keeps the limits it began
    // with.
    connect_timeout_ms_ = connect.count() > 0 ? connect.count() : kEventConnectTimeout.count();
    request_timeout_ms_ = request.count() > 0 ? request.count() : kEventRequestTimeout.count();
}

void EventDelivery::Waiter::Expect(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_ += n;
}

void EventDelivery::Waiter::Done(bool delivered) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    failed_ = failed_ || !delivered;
    done_.notify_all();
}

// A failure is remembered but does not cut the wait short. Expect has to come first: with nothing
// expected, 0 >= 0 holds and the result is true at once.
bool EventDelivery::Waiter::Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool all = done_.wait_for(lock, limit, [&] { return finished_ >= expected_; });
    return all && !failed_;
}

EventDelivery::EventDelivery(OutcomeHook hook) : hook_(std::move(hook)) {}

bool EventDelivery::Enqueue(Message message, bool track) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) {
        return false;
    }
    Queue& queue = queues_[message.sid];
    // The message under way is not in `waiting`, so a SID can hold 32 here plus that one. A queue
    // just created by the lookup has size 0 and passes, so a refusal leaves no empty entry behind.
    if (queue.waiting.size() >= kMaxQueuedPerSubscriber) {
        return false;
    }
    // Lists the SID only when it goes from idle to having work; Finish relists a busy one. The
    // test has to precede the insertion: a first message finds the queue empty and lists the SID,
    // a second finds one waiting and does not.
    if (queue.waiting.empty() && !queue.busy) {
        ready_.push_back(message.sid);
    }
    queue.waiting.emplace_back(std::move(message), track);
    return true;
}

void EventDelivery::Pump() {
    for (;;) {
        boost::shared_ptr<Attempt> attempt;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_ || active_.size() >= kMaxConcurrentDeliveries || ready_.empty()) {
                return;
            }
            const std::string sid = ready_.front();
            ready_.pop_front();
            auto it = queues_.find(sid);
            // Forget does not clean ready_, so after a Forget and a new Enqueue the same SID can
            // stand in it twice.
            if (it == queues_.end() || it->second.busy || it->second.waiting.empty()) {
                continue;  // forgotten, or listed twice
            }
            attempt = boost::make_shared<Attempt>();
            attempt->message = std::move(it->second.waiting.front().first);
            attempt->track = it->second.waiting.front().second;
            it->second.waiting.pop_front();
            it->second.busy = true;
            active_.insert(attempt);
        }
        // Called unlocked because Send goes straight to Finish, which locks mutex_, when no URL
        // can be started. The loop then picks up whatever Finish has listed.
        Send(attempt);
    }
}

void EventDelivery::Send(const boost::shared_ptr<Attempt>& attempt) {
    const Message& m = attempt->message;
    while (attempt->next < m.targets.size()) {
        // Advanced before the request starts, because the completion reads `next` to see whether
        // another URL is left.
        const stCallbackTarget& target = m.targets[attempt->next++];
        std::string packet;
        if (m.single) {
            packet = FormSingleNotify(target.path, m.sid, target.ip, target.port, m.body);
            VRX_LOG(CD_CONTROL, LEVEL_S, "Sending Single Event to ip_address [%s] [%s]",
                    target.ip.c_str(), packet.c_str());
        } else {
            packet = FormMulticastNotify(target.path, m.sid, m.seq, m.date, target.ip, target.port,
                                         m.body);
            VRX_LOG(CD_CONTROL, LEVEL_S, "Sending Event to ip_address [%s]", target.ip.c_str());
        }
        const network_layer::ClientManager::RequestLimits limits{
            std::chrono::milliseconds(connect_timeout_ms_.load()),
            std::chrono::milliseconds(request_timeout_ms_.load())};
        // A pending request holds only a weak reference and so does not keep this object alive. If
        // the object is gone, the waiter is still told, or Wait would sit out its whole limit.
        boost::weak_ptr<EventDelivery> weak = shared_from_this();
        int sessionId = 0;
        const int result = network_layer::SendTCPRequest(
            target.address, target.port, packet, limits,
            [weak, attempt](int outcome, boost::shared_ptr<utils::HTTPInfo> response) {
                boost::shared_ptr<EventDelivery> self = weak.lock();
                if (self) {
                    self->OnSent(attempt, outcome, response);
                } else if (attempt->message.waiter) {
                    attempt->message.waiter->Done(false);
                }
            },
            sessionId);
        if (result == 0) {
            // Ids grow: the latest is the attempt under way, even when this
            // one's completion already ran.
            std::lock_guard<std::mutex> lock(mutex_);
            attempt->sessionId = std::max(attempt->sessionId, sessionId);
            return;
        }
    }
    Finish(attempt, false);
}

void EventDelivery::OnSent(const boost::shared_ptr<Attempt>& attempt, int result,
                           const boost::shared_ptr<utils::HTTPInfo>& response) {
    // A missing response counts as status 0 and so as a failure, like any status outside 200 to
    // 299, redirects included.
    const unsigned int status = response ? response->GetStatusCode() : 0;
    const bool delivered = result == 0 && status >= 200 && status <= 299;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped = stopped_;
    }
    if (!delivered && !stopped && attempt->next < attempt->message.targets.size()) {
        Send(attempt);  // the next CALLBACK URL, in this message's slot
        return;
    }
    Finish(attempt, delivered);
    Pump();
}

void EventDelivery::Finish(const boost::shared_ptr<Attempt>& attempt, bool delivered) {
    const std::string& sid = attempt->message.sid;
    if (!delivered) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Error : TS_CDC_PACKET_SENDING_FAILED");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        active_.erase(attempt);
        auto it = queues_.find(sid);
        // The entry is gone if Stop cleared the map. Otherwise an empty queue is erased, and one
        // with work goes to the back of ready_, behind the subscribers already listed.
        if (it != queues_.end()) {
            it->second.busy = false;
            if (it->second.waiting.empty()) {
                queues_.erase(it);
            } else if (!stopped_) {
                ready_.push_back(sid);
            }
        }
    }
    // The hook runs first, so a Wait completed by this outcome returns after the hook has done its
    // work.
    if (attempt->track && hook_) {
        hook_(sid, delivered);
    }
    if (attempt->message.waiter) {
        attempt->message.waiter->Done(delivered);
    }
}

void EventDelivery::Forget(const std::string& sid) {
    std::deque<std::pair<Message, bool>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = queues_.find(sid);
        if (it == queues_.end()) {
            return;
        }
        dropped.swap(it->second.waiting);
        // A busy queue stays, emptied, so that a new message for this SID still waits for the one
        // under way; Finish erases it.
        if (!it->second.busy) {
            queues_.erase(it);
        }
    }
    for (auto& entry : dropped) {
        if (entry.first.waiter) {
            entry.first.waiter->Done(false);
        }
    }
}

void EventDelivery::Stop() {
    std::vector<boost::shared_ptr<Waiter>> waiters;
    std::vector<int> sessions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        for (auto& entry : queues_) {
            for (auto& waiting : entry.second.waiting) {
                // Only waiting messages are settled here; those under way reach their waiters
                // through their completions.
                if (waiting.first.waiter) {
                    waiters.push_back(waiting.first.waiter);
                }
            }
        }
        queues_.clear();
        ready_.clear();
        for (const auto& attempt : active_) {
            if (attempt->sessionId != 0) {
                sessions.push_back(attempt->sessionId);
            }
        }
    }
    for (auto& waiter : waiters) {
        waiter->Done(false);
    }
    // Their completions come back as failures and find us stopped.
    for (int id : sessions) {
        network_layer::CancelTCPHTTPPacket(id);
    }
}

std::size_t EventDelivery::Active() {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_.size();
}

}  // namespace cd_control
}  // namespace vrx_upnp
