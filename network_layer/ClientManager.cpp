#include "network_layer/ClientManager.h"

#include <cerrno>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread_time.hpp>

#include "network_layer/CallBackHandler.h"
#include "network_layer/IpInfo.h"
#include "network_layer/NetInfo.h"
#include "network_layer/NetworkInterface.h"
#include "utils/Log.h"
#include "utils/Singleton.h"
#include "utils/ThreadStack.h"

namespace vrx_upnp {
namespace network_layer {

using utils::HTTPInfo;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_P;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::NETWORK_LAYER;

typedef std::lock_guard<std::mutex> ManagerLock;

ClientManager* ClientManager::GetInstance() {
    return utils::Singleton<ClientManager>::Get();
}

ClientManager* ClientManager::PeekInstance() {
    return utils::Singleton<ClientManager>::Peek();
}

// An exception from Destroy is logged and goes no further, so callers on a shutdown path need no
// handler of their own.
void ClientManager::DestroyInstance() {
    try {
        utils::Singleton<ClientManager>::Destroy();
    } catch (const std::exception& e) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "ClientManager::DestroyInstance:Exception: %s", e.what());
    }
}

// work_ can take its executor here because service_ is declared before it in the class. The guard
// keeps service_.run() from returning while there is nothing to do, so client threads survive idle
// periods.
ClientManager::ClientManager()
    : work_(service_.get_executor()),
      last_session_id_(0),
      threads_(new boost::thread_group()),
      multicast_support_(true) {}

ClientManager::~ClientManager() {
    service_.stop();
    {
        std::lock_guard<std::mutex> lock(threads_mutex_);
        // A thread cannot join itself, so the join is skipped when the last use of the manager
        // happens on a client thread.
        if (!threads_->is_this_thread_in()) {
            threads_->join_all();
        }
    }
    // The lock is held just for the swap, and the sessions are stopped without it. The local list
    // is gone before the members are destroyed, so its references to sessions built on service_
    // are released while service_ still exists.
    std::list<boost::shared_ptr<OutgoingSession>> sessions;
    {
        ManagerLock lock(mutex_);
        sessions.swap(sessions_);
    }
    for (auto& session : sessions) {
        session->stop();
    }
}

void ClientManager::StartClientThreads(const int& count) {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    if (service_.stopped()) {
        service_.restart();
    }
    for (int i = 0; i < count; ++i) {
        threads_->add_thread(new boost::thread(utils::StackAttributes(utils::kCallbackThreadStack),
                                               [this] { service_.run(); }));
    }
}

void ClientManager::StopClientThreads() {
    std::lock_guard<std::mutex> threads_lock(threads_mutex_);
    // Checked before anything is stopped, so the throw leaves the service, the sessions and the
    // threads as they were.
    if (threads_->is_this_thread_in()) {
        throw boost::thread_resource_error(EDEADLK, "boost thread: trying joining itself");
    }
    service_.stop();
    {
        ManagerLock lock(mutex_);
        for (auto& session : sessions_) {
            session->stop();
        }
    }
    // The sessions were stopped before this join but stay listed until after it, so the list gives
    // up its references when no client thread is running any more.
    threads_->join_all();
    // A joined thread stays a member of its group, so a fresh group is needed for the next
    // StartClientThreads.
    threads_.reset(new boost::thread_group());
    std::list<boost::shared_ptr<OutgoingSession>> sessions;
    {
        ManagerLock lock(mutex_);
        sessions.swap(sessions_);
    }
    for (auto& session : sessions) {
        session->reset();
    }
}

bool ClientManager::IsClientThread() {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    return threads_->is_this_thread_in();
}

int ClientManager::ConfigureMulticastSupport(bool on) {
    multicast_support_ = on;
    return 0;
}

int ClientManager::SendDatagram(const std::string& localIp, const std::string& remoteIp,
                                const int& port, const std::string& data) {
    OutgoingSession session(service_, nullptr, utils::UDP);
    return session.Connect(localIp, remoteIp, port, data);
}

int ClientManager::SendUnicastPacket(const std::string& ip, const int& port,
                                     const std::string& data) {
    int result = SendDatagram(kTemplateIp, ip, port, data);
    if (result != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "UDP Unicasting failed!");
    }
    return result;
}

int ClientManager::SendMulticastPacket(const std::string& group, const std::string& localIp,
                                       const std::string& data) {
    if (!multicast_support_) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "Multicasting is disabled by application");
        return 1;
    }
    if (localIp == "0.0.0.0") {
        std::vector<NetInfo> interfaces;
        NetworkInterface::GetInstance()->GetActiveSelectedNetworkInterfaces(&interfaces);
        // Fails only when no interface took the datagram (none, or every
        // send failed), whichever came last.
        int result = 1;
        for (const NetInfo& info : interfaces) {
            const int sent = SendDatagram(info.ip, group, kMulticastPort, data);
            if (sent != 0) {
                VRX_LOG(NETWORK_LAYER, LEVEL_E, "Multicasting failed!");
                if (result != 0) {
                    result = sent;
                }
            } else {
                result = 0;
            }
        }
        return result;
    }
    int result = SendDatagram(localIp, group, kMulticastPort, data);
    if (result != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Multicasting failed!");
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_S, "sent mulicast packet to %s, interface addr %s", group.c_str(),
            localIp.c_str());
    return result;
}

int ClientManager::SendTCPPacket(const std::string& ip, const int& port, const std::string& data,
                                 boost::shared_ptr<ResponseListener> listener, int& sessionId) {
    boost::shared_ptr<OutgoingSession> session;
    {
        ManagerLock lock(mutex_);
        sessionId = ++last_session_id_;
        try {
            session.reset(new OutgoingSession(service_, this, utils::TCP));
        } catch (const std::bad_alloc&) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "malloc failed!");
            return 2001;
        }
        session->set_handler_id(sessionId);
        sessions_.push_back(session);
    }
    CallBackHandler* handler = CallBackHandler::GetInstance();
    if (handler->RegisterResponseListener(sessionId, listener) != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_P, "Registration failed for packet\n%s", data.c_str());
        RemoveSession(sessionId);
        return 1;
    }
    int result = session->Connect(kTemplateIp, ip, port, data);
    if (result != 0) {
        handler->UnRegisterResponseListener(sessionId);
        RemoveSession(sessionId);
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "TCP Unicasting failed!");
    }
    return result;
}

int ClientManager::SendSyncTCPPacket(const std::string& ip, const int& port,
                                     const std::string& data,
                                     boost::shared_ptr<HTTPInfo>& response) {
    boost::shared_ptr<OutgoingSession> session;
    int id = 0;
    {
        ManagerLock lock(mutex_);
        try {
            session = OutgoingSession::CreateBlocking(this);
        } catch (const std::bad_alloc&) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "malloc failed!");
            return 2001;
        }
        id = ++last_session_id_;
        session->set_handler_id(id);
        sessions_.push_back(session);
    }
    // The limit is the session's own timer on this thread's event loop: a
    // timer-service timer would never fire if this is the timer thread.
    int result = session->SyncRequest(ip, port, data, response);
    RemoveSession(id);
    return result;
}

int ClientManager::SendRequest(const boost::asio::ip::address_v4& ip, const int& port,
                               const std::string& data, const RequestLimits& limits,
                               OutgoingSession::Completion done, int& sessionId) {
    boost::shared_ptr<OutgoingSession> session;
    {
        ManagerLock lock(mutex_);
        try {
            session.reset(new OutgoingSession(service_, this, utils::TCP));
        } catch (const std::bad_alloc&) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "malloc failed!");
            return 2001;
        }
        sessionId = ++last_session_id_;
        session->set_handler_id(sessionId);
        sessions_.push_back(session);
    }
    if (port < 1 || port > 65535) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "port number is not valid");
        RemoveSession(sessionId);
        return 2000;
    }
    session->SetCompletion(std::move(done), limits.connect, limits.total);
    // Cannot fail now: the outcome, even an immediate one, goes to `done`.
    session->ConnectTo(ip, port, data);
    return 0;
}

int ClientManager::CancelTcpPacket(const int& sessionId) {
    if (sessionId < 1) {
        return 1;
    }
    // The listener goes before the session is stopped, so that stopping it cannot produce a
    // callback. This happens even if no listed session has the id, in which case the result is
    // still 1.
    CallBackHandler* handler = CallBackHandler::PeekInstance();
    if (handler != nullptr) {
        handler->UnRegisterResponseListener(sessionId);
    }
    ManagerLock lock(mutex_);
    for (auto& session : sessions_) {
        if (session->get_handler_id() == sessionId) {
            session->stop();
            return 0;
        }
    }
    return 1;
}

// The probe sessions are held in a local vector and not in sessions_, so StopClientThreads does
// not reach them and every return path after they start has to stop them. They are not given
// `wake`, so the wait lasts its full time even if every target connects at once.
int ClientManager::IsReachable(
    std::map<std::string, boost::shared_ptr<valid_address_info>>& targets, int timeoutSeconds,
    boost::unique_lock<boost::mutex>& lock, boost::condition_variable& wake, bool& stopRequested) {
    std::vector<boost::shared_ptr<OutgoingSession>> sessions;
    for (auto& target : targets) {
        boost::shared_ptr<OutgoingSession> session;
        try {
            session.reset(new OutgoingSession(service_, this, utils::TCP));
        } catch (const std::bad_alloc&) {
            VRX_LOG(NETWORK_LAYER, LEVEL_I, "memory allocation failed.");
            for (auto& started : sessions) {
                started->stop();
            }
            return 2001;
        }
        const valid_address_info& info = *target.second;
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "Initiating connection to udn:%s %s:%d",
                target.first.c_str(), info.ip.c_str(), info.port);
        session->InitiateConnection(info.ip, info.port);
        sessions.push_back(session);
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "Sleeping for %d sec", timeoutSeconds);
    // An absolute deadline keeps repeated waits from adding up: with 5 seconds allowed and a
    // wake-up after 2, the next wait lasts at most 3.
    const boost::system_time deadline =
        boost::get_system_time() + boost::posix_time::seconds(timeoutSeconds);
    // timed_wait releases `lock` while it sleeps and holds it again on return, which lets the
    // waker set stopRequested. It returns false once the deadline has passed.
    bool woken_early = wake.timed_wait(lock, deadline);
    int result = 0;
    if (stopRequested) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Stop requested for IsReachable check");
        result = 1;
    } else {
        if (woken_early) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Spurious wake up by system. sleep till timeout time");
            // The waker's flag is read under `lock`; keep waiting on it so a
            // stop request still cuts the pause short.
            while (!stopRequested && wake.timed_wait(lock, deadline)) {
            }
            if (stopRequested) {
                VRX_LOG(NETWORK_LAYER, LEVEL_E, "Stop requested for IsReachable check");
                result = 1;
            }
        }
        if (result == 0) {
            // The sessions were pushed while walking the same unchanged map, so the index matches:
            // the third target in key order belongs to sessions[2].
            std::size_t i = 0;
            for (auto& target : targets) {
                target.second->is_valid = sessions[i++]->IsRemoteAddressValid();
            }
        }
    }
    for (auto& session : sessions) {
        session->stop();
    }
    return result;
}

void ClientManager::SessionCompleted(const int& sessionId) {
    RemoveSession(sessionId);
}

void ClientManager::RemoveSession(const int& sessionId) {
    boost::shared_ptr<OutgoingSession> removed;
    {
        ManagerLock lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            if ((*it)->get_handler_id() == sessionId) {
                removed = *it;
                sessions_.erase(it);
                break;
            }
        }
    }
    if (removed) {
        removed->stop();
    }
}

std::size_t ClientManager::SessionCount() {
    ManagerLock lock(mutex_);
    return sessions_.size();
}

}  // namespace network_layer
}  // namespace vrx_upnp
