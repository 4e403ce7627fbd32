#ifndef VRX_CD_CONTROL_ACTIONHANDLER_H
#define VRX_CD_CONTROL_ACTIONHANDLER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "cd_control/ControlRecords.h"
#include "network_layer/RequestListeners.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace cd_control {

// One registered control URL.
struct VRX_API ActionHandlerInfo {
    std::string udn;
    std::string controlUrl;
    int listenerId = -1;  // the TCP pattern registration
    ActionRequestCallback callback;
};

// One action request waiting for the application's answer.
struct VRX_API ActionInfo {
    int actionId = 0;
    void* session = nullptr;  // network-layer handle of the open request
    int timerId = 0;          // the answer deadline
};

// Receives the SOAP POST requests of the registered control URLs, hands
// each accepted action to the application's callback and keeps the request
// open until the application answers or kActionTimeout
// (cd_control/ControlLimits.h) passes; exactly one of the two answers it.
//
// Lock order: pending_mutex_, handlers_mutex_ and deadline_mutex_ are
// never held together, and none is held while calling the application, the
// network layer's send functions or the timer service.
//
// Threads: the timer service runs its callbacks on its one thread with its
// lock held, so a deadline only queues the action there; the 501 answer is
// sent from the handler's own deadline thread, where a send that has to
// wait (for a session's lock, or a server being stopped) holds up other
// deadline answers at most, never the process's other timers.
class VRX_API ActionHandler : public network_layer::TCPRequestListener,
                              public boost::enable_shared_from_this<ActionHandler> {
  public:
    // SendActionResponse: the action is not pending or the response cannot
    // be formed.
    static constexpr int kErrActionNotPending = 2007;

    // The live instance, or null.
    static boost::shared_ptr<ActionHandler> GetInstance();
    // Creates the instance if there is none; false when that failed.
    static bool CreateInstance();
    // Unregisters every handler, answers every pending action with the 501
    // fault and drops the instance.
    static void DestroyInstance();

    ActionHandler();
    ~ActionHandler() override;

    // 1 when registered, 0 for an empty argument, a null callback, a control
    // URL already registered or a failed pattern registration.
    int AddNewHandler(const std::string& udn, const std::string& controlUrl,
                      const std::string& serviceType, const ActionRequestCallback& callback);
    // 1 when removed, 0 for an unknown URL.
    int RemoveHandler(const std::string& controlUrl);

    void OnTCPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request, void* session) override;

    // Answers pending action `actionId`. 0 when sent; kErrActionNotPending;
    // otherwise the network layer's code.
    int ActionResponse(const int& status, const std::string& userAgent, const std::string& body,
                       const int& actionId);
    int SyncActionResponse(const int& status, const std::string& userAgent, const std::string& body,
                           const int& actionId);

    // The deadline of the action whose id is carried in `action`: hands it
    // to the deadline thread and returns at once.
    void TimerCallback(int timerId, void* action);

    // Pending actions, for tests and diagnostics.
    std::size_t PendingCount();

    // Test seam: `hook` runs on the deadline thread before each deadline
    // answer (null for none).
    void SetDeadlineHook(std::function<void()> hook);

  private:
    int Respond(const int& status, const std::string& userAgent, const std::string& body,
                const int& actionId, bool sync);
    boost::shared_ptr<ActionHandlerInfo> FindHandler(const std::string& uri);
    boost::shared_ptr<ActionInfo> TakeAction(int actionId);
    void RunDeadlines();
    void StopDeadlines();
    void CleanUp();

    std::mutex pending_mutex_;
    int next_action_id_;                                  // guarded by pending_mutex_
    std::vector<boost::shared_ptr<ActionInfo>> pending_;  // guarded by pending_mutex_

    std::mutex handlers_mutex_;
    // Ordered by control URL text.
    std::map<std::string, boost::shared_ptr<ActionHandlerInfo>>
        handlers_;  // guarded by handlers_mutex_

    std::mutex deadline_mutex_;
    std::condition_variable deadline_cv_;
    // Ids of expired actions, at most one per pending action.
    std::deque<int> expired_;              // guarded by deadline_mutex_
    bool stopping_ = false;                // guarded by deadline_mutex_
    std::function<void()> deadline_hook_;  // guarded by deadline_mutex_
    // Started last in the constructor, joined by CleanUp or the destructor.
    boost::thread deadline_thread_;
};

// Timer function of the answer deadline; forwards to the live instance.
VRX_API void ActionTimerCallback(int timerId, void* action);

// The path of a request target: an absolute "http://host:port/path" loses
// its scheme and authority. Pure.
VRX_API std::string RequestPath(const std::string& uri);

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
