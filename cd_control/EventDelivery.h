#ifndef VRX_CD_CONTROL_EVENTDELIVERY_H
#define VRX_CD_CONTROL_EVENTDELIVERY_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "cd_control/GenaRequestParser.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace cd_control {

// Sends event NOTIFY messages (UPnP Device Architecture 1.1, 4.3):
// - per subscription (SID) one message at a time, in the order queued, so
//   SEQ n never overtakes n-1 and the initial event goes first;
// - at most kMaxConcurrentDeliveries connections at once in total, the
//   rest wait their turn in arrival order, so no fan-out takes more
//   descriptors than that;
// - each CALLBACK URL of a message tried in order until one answers 2xx.
//
// Enqueue does no I/O and may be called under the owner's lock (that is
// what keeps SEQ order across threads); Pump starts sends and must be
// called with no lock held. Outcomes reach the hook on a network-layer
// client thread, with no lock of ours held.
class EventDelivery : public boost::enable_shared_from_this<EventDelivery> {
  public:
    static constexpr std::size_t kMaxConcurrentDeliveries = 8;
    // Messages waiting per SID; the owner treats a full backlog as a
    // subscriber that cannot keep up.
    static constexpr std::size_t kMaxQueuedPerSubscriber = 32;

    // Counts the outcomes of a group of messages (a synchronous fan-out).
    class Waiter {
      public:
        void Expect(std::size_t n);
        void Done(bool delivered);
        // True when every expected message was delivered before `limit`.
        bool Wait(std::chrono::milliseconds limit);

      private:
        std::mutex mutex_;
        std::condition_variable done_;
        std::size_t expected_ = 0;  // guarded by mutex_
        std::size_t finished_ = 0;  // guarded by mutex_
        bool failed_ = false;       // guarded by mutex_
    };

    struct Message {
        std::string sid;
        std::vector<stCallbackTarget> targets;  // tried in order
        bool single = true;                     // SEQ 0 form; else the event-to-all form
        uint32_t seq = 0;
        std::string date;
        std::string body;                  // the property set
        boost::shared_ptr<Waiter> waiter;  // may be null
    };

    // Told the outcome of every message of a SID that `Track`ed.
    typedef std::function<void(const std::string& sid, bool delivered)> OutcomeHook;

    explicit EventDelivery(OutcomeHook hook);

    // Queues `message` behind the earlier ones of its SID. False, queueing
    // nothing, when kMaxQueuedPerSubscriber are waiting or when stopped.
    bool Enqueue(Message message, bool track);
    // Starts waiting messages while fewer than kMaxConcurrentDeliveries are
    // under way.
    void Pump();
    // Drops the messages of `sid` that have not started.
    void Forget(const std::string& sid);
    // Drops every waiting message and stops the ones under way.
    void Stop();

    std::size_t Active();

    // Test seams: replace kEventConnectTimeout and kEventRequestTimeout
    // (cd_control/ControlLimits.h) for messages started afterwards; zero
    // restores the default.
    static void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds request);

  private:
    struct Attempt {
        Message message;
        bool track = false;
        std::size_t next = 0;  // next target
        int sessionId = 0;     // guarded by mutex_
    };
    struct Queue {
        std::deque<std::pair<Message, bool>> waiting;
        bool busy = false;
    };

    void Send(const boost::shared_ptr<Attempt>& attempt);
    void OnSent(const boost::shared_ptr<Attempt>& attempt, int result,
                const boost::shared_ptr<utils::HTTPInfo>& response);
    void Finish(const boost::shared_ptr<Attempt>& attempt, bool delivered);

    OutcomeHook hook_;
    std::mutex mutex_;
    std::map<std::string, Queue> queues_;          // guarded by mutex_; by SID
    std::deque<std::string> ready_;                // guarded by mutex_; SIDs to start
    std::set<boost::shared_ptr<Attempt>> active_;  // guarded by mutex_
    bool stopped_ = false;                         // guarded by mutex_

    static std::atomic<long long> connect_timeout_ms_;
    static std::atomic<long long> request_timeout_ms_;
};

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
