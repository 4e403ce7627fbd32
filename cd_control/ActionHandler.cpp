/*
 * Matches each incoming SOAP request to a registered control URL, parses its action, files it
 * under a fresh id and passes it to the application's callback. From then on the pending list
 * settles who replies: a response call, the deadline thread and shutdown all have to remove the
 * entry first, and the one that gets it answers. Requests rejected earlier get a fault at once. An
 * expired timer only queues an id, which the handler's own thread picks up. The shared instance
 * must be created before use, and its teardown stops that thread before answering what is left.
 */
#include "cd_control/ActionHandler.h"

#include <cstdint>
#include <exception>
#include <mutex>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include "cd_control/ActionMessages.h"
#include "cd_control/ControlLimits.h"
#include "cd_control/SessionAnswer.h"
#include "cd_control/SoapRequestParser.h"
#include "cd_control/UPnPFault.h"
#include "network_layer/IncomingTCPSession.h"
#include "network_layer/NetworkLayerApi.h"
#include "network_layer/ServerManager.h"
#include "utils/HTTPDate.h"
#include "utils/Log.h"
#include "utils/Singleton.h"
#include "utils/ThreadStack.h"
#include "utils/Timer.h"

namespace vrx_upnp {
namespace cd_control {

using vrx_utils::log::CD_CONTROL;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_P;

namespace {
typedef utils::Singleton<ActionHandler> Instance;

// AddNewHandler appends the control URL directly, so "/ctl" is registered as the pattern
// "POST,/ctl".
constexpr char kPostPattern[] = "POST,";

// The id itself travels in the timer's pointer argument. Nothing has to be allocated or freed for
// it, and a late timer carries a number that no longer matches instead of a dangling pointer.
void* IdToData(int id) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

int DataToId(void* data) {
    return static_cast<int>(reinterpret_cast<intptr_t>(data));
}

// Id 0 means no timer was started. Callers take the action off the pending list first, so a timer
// that fires despite a failed cancel finds nothing to answer; that is why the exception is logged
// and the reply goes ahead.
void CancelTimer(int timerId) {
    if (timerId == 0) {
        return;
    }
    try {
        utils::Timer::GetInstance()->Cancel(timerId, nullptr);
    } catch (const std::exception&) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Timer service unavailable");
    }
}

// Reads action name, service type and arguments; 0 (logged) on failure.
int ExtractVariables(const boost::shared_ptr<utils::HTTPInfo>& request, std::string& actionName,
                     std::string& serviceType,
                     std::vector<boost::shared_ptr<StrArgument>>& arguments) {
    if (!request) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Invalid http packet ");
        return 0;
    }
    std::string soapAction;
    // GetHeaderValue returns 0 on success. An empty header is refused like a missing one, because
    // the service type and the action name are both read from it.
    if (request->GetHeaderValue("SOAPACTION", soapAction) != 0 || soapAction.empty()) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "SOAPACTION is invalid ");
        return 0;
    }
    if (ExtractServiceTypeAndAction(soapAction, serviceType, actionName) != 1) {
        return 0;
    }
    // Checked before ReadBody so that an oversized body is never copied into the string. A body of
    // exactly kMaxSoapBodyBytes still passes.
    if (request->GetProcessedBodySize() > kMaxSoapBodyBytes) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "SOAP body of %u bytes is over the limit ",
                request->GetProcessedBodySize());
        return 0;
    }
    std::string body;
    request->ReadBody(body);
    if (body.empty()) {
        // With no body to show, the request head is what can be logged for diagnosis.
        std::string head;
        request->GetHeader(head);
        VRX_LOG(CD_CONTROL, LEVEL_E, "Invalid soap message ");
        VRX_LOG(CD_CONTROL, LEVEL_P, "Packet Data =%s ", head.c_str());
        return 0;
    }
    if (ParseSOAPMessage(body, arguments) != 1) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " Unable to parse soap message for data ");
        return 0;
    }
    return 1;
}
}  // namespace

std::string RequestPath(const std::string& uri) {
    // The scheme is matched without regard to case. Any other target, such as a plain path, comes
    // back unchanged.
    if (boost::algorithm::istarts_with(uri, "http://")) {
        const std::string::size_type slash = uri.find('/', 7);
        return slash == std::string::npos ? std::string("/") : uri.substr(slash);
    }
    return uri;
}

boost::shared_ptr<ActionHandler> ActionHandler::GetInstance() {
    return Instance::PeekShared();
}

bool ActionHandler::CreateInstance() {
    if (Instance::PeekShared()) {
        return true;
    }
    try {
        // Shared ownership is required, not just convenient: AddNewHandler calls shared_from_this
        // to register the handler as a listener.
        Instance::Install(boost::make_shared<ActionHandler>());
    } catch (const std::exception&) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "ActionHandler creation failed");
        return false;
    }
    return true;
}

void ActionHandler::DestroyInstance() {
    // The instance leaves the singleton before it is cleaned up, so timers firing meanwhile no
    // longer find it. CleanUp is called explicitly because the destructor only stops the deadline
    // thread; it neither unregisters URLs nor answers pending actions.
    boost::shared_ptr<ActionHandler> instance = Instance::Release();
    if (instance) {
        instance->CleanUp();
    }
}

ActionHandler::ActionHandler() : next_action_id_(1) {
    // The thread captures plain `this`, so it does not keep the handler alive, and the destructor
    // has to stop it. It starts in the constructor body, when the mutexes, the queue and the flag
    // it uses are already initialised.
    deadline_thread_ = utils::StartThread(utils::kLibraryThreadStack, [this] { RunDeadlines(); });
}

// Covers a handler dropped without CleanUp. After CleanUp the thread is no longer joinable, and
// the repeated stop has nothing to wait for.
ActionHandler::~ActionHandler() {
    StopDeadlines();
}

int ActionHandler::AddNewHandler(const std::string& udn, const std::string& controlUrl,
                                 const std::string& serviceType,
                                 const ActionRequestCallback& callback) {
    if (udn.empty() || controlUrl.empty() || serviceType.empty() || !callback) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Error in input arguments. ");
        return 0;
    }
    boost::shared_ptr<ActionHandlerInfo> info = boost::make_shared<ActionHandlerInfo>();
    info->udn = udn;
    info->controlUrl = controlUrl;
    info->callback = callback;
    {
        std::lock_guard<std::mutex> lock(handlers_mutex_);
        if (handlers_.count(controlUrl) != 0) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "Control url registered already present in the list ");
            return 0;
        }
        // Reserve the URL before registering, so a concurrent add of the
        // same URL fails instead of registering its pattern twice.
        handlers_[controlUrl] = info;
    }
    // Runs without handlers_mutex_ held. The map entry already carries the callback, so a request
    // arriving as soon as the pattern is active can be routed before the id is stored.
    int id = -1;
    const int result = network_layer::RegisterTCPRequestListener(
        std::vector<std::string>{kPostPattern + controlUrl}, shared_from_this(), id,
        kMaxSoapBodyBytes);
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    if (result != 0) {
        handlers_.erase(controlUrl);
        VRX_LOG(CD_CONTROL, LEVEL_E, "Pattern registration failed for %s", controlUrl.c_str());
        return 0;
    }
    // `info` is the same object the map holds, so this also updates the entry that RemoveHandler
    // reads.
    info->listenerId = id;
    return 1;
}

// The entry goes first and the listener second, so a request arriving in between gets the invalid
// action fault. Actions already handed out stay pending and can still be answered, and a request
// that has already looked up its handler may still run the callback after this returns.
int ActionHandler::RemoveHandler(const std::string& controlUrl) {
    int listenerId = -1;
    {
        std::lock_guard<std::mutex> lock(handlers_mutex_);
        auto it = handlers_.find(controlUrl);
        if (it == handlers_.end()) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "Trying to remove unknown control uri.");
            return 0;
        }
        listenerId = it->second->listenerId;
        handlers_.erase(it);
    }
    network_layer::UnRegisterRequestListener(listenerId);
    return 1;
}

// Returns shared ownership, so the caller can use the entry after the lock is released even if
// RemoveHandler erases it meanwhile.
boost::shared_ptr<ActionHandlerInfo> ActionHandler::FindHandler(const std::string& uri) {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    // The request's own path first: with "/ctl" and "/ctl2" registered a
    // POST to /ctl2 must not reach /ctl, whose text it contains.
    const std::string path = RequestPath(uri);
    for (const auto& entry : handlers_) {
        const std::string& url = entry.first;
        // A URL registered without a leading slash matches too: "ctl" accepts the path "/ctl".
        // Reading url[0] relies on AddNewHandler refusing empty URLs.
        if (path == url || (url[0] != '/' && path == "/" + url)) {
            return entry.second;
        }
    }
    // Then a target that carries the URL (an absolute URI, a query), as the
    // pattern that selected it does; never a header value.
    for (const auto& entry : handlers_) {
        if (uri.find(entry.first) != std::string::npos) {
            return entry.second;
        }
    }
    return boost::shared_ptr<ActionHandlerInfo>();
}

void ActionHandler::OnTCPRequestReceived(boost::shared_ptr<utils::HTTPInfo> request,
                                         void* session) {
    // Until the action is pending, nothing else will answer the request.
    bool pending = false;
    try {
        std::string headerText;
        std::string uri;
        if (!request || request->GetHeader(headerText) != 0) {
            SendAnswer(InvalidArgsFaultResponse(), session);
            return;
        }
        request->GetURI(uri);
        boost::shared_ptr<ActionHandlerInfo> handler = FindHandler(uri);
        if (!handler) {
            SendAnswer(InvalidActionFaultResponse(), session);
            return;
        }
        std::string actionName;
        std::string serviceType;
        std::vector<boost::shared_ptr<StrArgument>> arguments;
        if (ExtractVariables(request, actionName, serviceType, arguments) != 1) {
            SendAnswer(InvalidArgsFaultResponse(), session);
            return;
        }
        boost::shared_ptr<ActionInfo> action = boost::make_shared<ActionInfo>();
        action->session = session;
        {
            // The id is drawn and the entry stored under one lock, before the timer starts or the
            // callback runs. Both refer to the action by id alone, and the callback may answer it
            // before returning.
            std::lock_guard<std::mutex> lock(pending_mutex_);
            action->actionId = next_action_id_++;
            pending_.push_back(action);
        }
        pending = true;
        const int actionId = action->actionId;
        int timerId = 0;
        try {
            timerId = utils::Timer::GetInstance()->Start(kActionTimeout.count(),
                                                         &ActionTimerCallback, IdToData(actionId));
        } catch (const std::exception&) {
            // Puts a throwing timer service on the same path as a returned id of 0.
            timerId = 0;
        }
        if (timerId == 0) {
            // Without a deadline the request could stay open for good.
            VRX_LOG(CD_CONTROL, LEVEL_E, "Action timer could not be started");
            // Even here the action must be claimed first, since CleanUp on another thread may
            // already have answered it.
            if (TakeAction(actionId)) {
                SendAnswer(ActionFailedFaultResponse(), session);
            }
            return;
        }
        {
            // Stored before the callback runs, so that an answer given from inside the callback
            // finds the timer to cancel.
            std::lock_guard<std::mutex> lock(pending_mutex_);
            action->timerId = timerId;
        }
        boost::shared_ptr<stCpDeviceDetails> controlPoint = boost::make_shared<stCpDeviceDetails>();
        // These lookups are not checked, so a request without a User-Agent header still reaches
        // the application.
        request->GetClientIpAddress(controlPoint->ipAddress);
        request->GetHeaderValue("User-Agent", controlPoint->userAgent);
        std::string localIp;
        request->GetMyIpAddress(localIp);
        try {
            // No lock is held here, so the callback may answer the action or add and remove
            // handlers itself.
            handler->callback(actionName, serviceType, arguments, controlPoint, localIp, actionId);
        } catch (...) {
            VRX_LOG(CD_CONTROL, LEVEL_E, "Action callback threw; the deadline answers the request");
        }
    } catch (const std::exception& e) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Action request failed: %s", e.what());
        // Once the action is pending, a fault sent from here could become a second answer on the
        // same session.
        if (!pending) {
            SendAnswer(ActionFailedFaultResponse(), session);
        }
    }
}

// Removal is the claim: when several threads ask for the same id, one gets the action and the
// others get null. This is what keeps a request from being answered twice.
boost::shared_ptr<ActionInfo> ActionHandler::TakeAction(int actionId) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if ((*it)->actionId == actionId) {
            boost::shared_ptr<ActionInfo> action = *it;
            pending_.erase(it);
            return action;
        }
    }
    return boost::shared_ptr<ActionInfo>();
}

int ActionHandler::ActionResponse(const int& status, const std::string& userAgent,
                                  const std::string& body, const int& actionId) {
    return Respond(status, userAgent, body, actionId, false);
}

int ActionHandler::SyncActionResponse(const int& status, const std::string& userAgent,
                                      const std::string& body, const int& actionId) {
    return Respond(status, userAgent, body, actionId, true);
}

int ActionHandler::Respond(const int& status, const std::string& userAgent, const std::string& body,
                           const int& actionId, bool sync) {
    const std::string agent = userAgent.empty() ? std::string(kDefaultActionUserAgent) : userAgent;
    // Claimed before anything is built or sent, so a second answer for the same id stops here with
    // 2007.
    boost::shared_ptr<ActionInfo> action = TakeAction(actionId);
    if (!action) {
        VRX_LOG(CD_CONTROL, LEVEL_E,
                "[ActionHandler::ActionResponse] Unable to retrieve action info. ");
        return kErrActionNotPending;
    }
    // If the timer has already fired, its id may be waiting in expired_; the deadline thread will
    // then find no pending action and send nothing.
    CancelTimer(action->timerId);
    std::string date;
    if (utils::Generate_CurrentDate(date) != 0) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "[ActionHandler::ActionResponse] Date generation failed!");
        // A missing date does not hold back the reply, which goes out with an empty DATE value.
        date.clear();
    }
    // A raw pointer because ownership depends on the send: the synchronous path always frees the
    // packet here, while the queued path gives it away on success.
    std::string* packet = nullptr;
    try {
        packet = new std::string(FormActionResponse(status, date, agent, body));
    } catch (const std::exception&) {
        // The request must still be answered.
        SendAnswer(ActionFailedFaultResponse(), action->session);
        // The session has had its fault, but the caller is told that its own response did not go
        // out.
        return kErrActionNotPending;
    }
    int result = 0;
    if (sync) {
        result = network_layer::SendSyncResponsePacket(*packet, static_cast<int>(packet->size()),
                                                       action->session);
        delete packet;
        VRX_LOG(CD_CONTROL, LEVEL_I, "[ActionHandler::SyncActionResponse] Action Response Sent. ");
    } else {
        result = network_layer::SendResponsePacket(packet, static_cast<int>(packet->size()),
                                                   action->session);
        // On 0 the network layer has taken the packet and it must not be touched again; on any
        // other result it still belongs to this method.
        if (result != 0) {
            delete packet;
        }
        VRX_LOG(CD_CONTROL, LEVEL_I, "[ActionHandler::ActionResponse] Action Response Sent. ");
    }
    return result;
}

void ActionHandler::TimerCallback(int /*timerId*/, void* action) {
    {
        std::lock_guard<std::mutex> lock(deadline_mutex_);
        if (stopping_) {
            return;  // CleanUp answers whatever is still pending
        }
        expired_.push_back(DataToId(action));
    }
    // Notified after the lock is released, so the woken thread does not block on it at once. One
    // waiter exists, so notify_one is enough.
    deadline_cv_.notify_one();
}

void ActionHandler::RunDeadlines() {
    for (;;) {
        int actionId = 0;
        std::function<void()> hook;
        {
            std::unique_lock<std::mutex> lock(deadline_mutex_);
            // The predicate covers spurious wakeups as well as ids queued before the wait began.
            deadline_cv_.wait(lock, [this] { return stopping_ || !expired_.empty(); });
            if (stopping_) {
                return;
            }
            actionId = expired_.front();
            expired_.pop_front();
            // Copied so that the hook runs without deadline_mutex_ held and may itself call
            // SetDeadlineHook.
            hook = deadline_hook_;
        }
        try {
            if (hook) {
                hook();
            }
            // Null when the application answered between the timer firing and this point.
            boost::shared_ptr<ActionInfo> pending = TakeAction(actionId);
            if (pending) {
                SendAnswer(ActionFailedFaultResponse(), pending->session);
            }
        } catch (const std::exception& e) {
            // Caught inside the loop so that one failed answer does not end the thread and leave
            // later deadlines unserved.
            VRX_LOG(CD_CONTROL, LEVEL_E, "Action deadline answer failed: %s", e.what());
        }
    }
}

void ActionHandler::StopDeadlines() {
    {
        std::lock_guard<std::mutex> lock(deadline_mutex_);
        // Set under the mutex so that the thread cannot test the predicate, miss the change and
        // then sleep through the notification.
        stopping_ = true;
        // Only the queued ids are dropped; their actions remain in pending_, where CleanUp finds
        // them.
        expired_.clear();
    }
    deadline_cv_.notify_all();
    if (!deadline_thread_.joinable()) {
        return;
    }
    // A thread cannot join itself, so a stop that runs on the deadline thread has to let go of it
    // instead.
    if (deadline_thread_.get_id() == boost::this_thread::get_id()) {
        deadline_thread_.detach();  // a hook dropped the last reference
    } else {
        // Waits for an answer already being sent, so no deadline reply can start after this
        // returns.
        deadline_thread_.join();
    }
}

// Takes effect with the next expired id; a hook already copied by the deadline thread still runs.
void ActionHandler::SetDeadlineHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(deadline_mutex_);
    deadline_hook_ = std::move(hook);
}

std::size_t ActionHandler::PendingCount() {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return pending_.size();
}

void ActionHandler::CleanUp() {
    // First, so no deadline answer races the ones sent below.
    StopDeadlines();
    std::map<std::string, boost::shared_ptr<ActionHandlerInfo>> handlers;
    {
        std::lock_guard<std::mutex> lock(handlers_mutex_);
        // Swapping empties the shared map in one step, and the listeners are then unregistered
        // from the local copy without the lock.
        handlers.swap(handlers_);
    }
    for (const auto& entry : handlers) {
        network_layer::UnRegisterRequestListener(entry.second->listenerId);
    }
    std::vector<boost::shared_ptr<ActionInfo>> pending;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        // Claims every pending action at once, so an ActionResponse arriving from now on gets 2007
        // and cannot collide with the replies below.
        pending.swap(pending_);
    }
    for (const boost::shared_ptr<ActionInfo>& action : pending) {
        CancelTimer(action->timerId);
        // Answer rather than leave the control point waiting; without a
        // server manager the connection is simply closed.
        if (network_layer::ServerManager::PeekInstance() != nullptr) {
            SendAnswer(ActionFailedFaultResponse(), action->session);
        } else {
            network_layer::IncomingTCPSession::ReleaseHandle(action->session);
        }
    }
}

void ActionTimerCallback(int timerId, void* action) {
    // Looks the handler up instead of carrying a pointer to it, so a timer firing after
    // DestroyInstance does nothing. The local reference keeps the handler alive during the call.
    boost::shared_ptr<ActionHandler> handler = ActionHandler::GetInstance();
    if (handler) {
        handler->TimerCallback(timerId, action);
    }
}

}  // namespace cd_control
}  // namespace vrx_upnp
