#ifndef VRX_NETWORK_LAYER_CLIENTMANAGER_H
#define VRX_NETWORK_LAYER_CLIENTMANAGER_H

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "network_layer/Notify.h"
#include "network_layer/OutgoingSession.h"
#include "network_layer/RequestListeners.h"
#include "network_layer/ValidAddressInfo.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace network_layer {

// Sends everything the device originates, each message on a fresh
// OutgoingSession. Asynchronous requests run on the manager's own threads;
// datagrams, the blocking request and the probe run on the caller's.
class VRX_API ClientManager : public Notify {
  public:
    static constexpr int kMulticastPort = 1900;

    // Limits of one SendRequest: the connect, and the whole request.
    struct RequestLimits {
        std::chrono::milliseconds connect;
        std::chrono::milliseconds total;
    };

    static ClientManager* GetInstance();
    static ClientManager* PeekInstance();
    // Call StopClientThreads first.
    static void DestroyInstance();

    ClientManager();
    ~ClientManager() override;
    ClientManager(const ClientManager&) = delete;
    ClientManager& operator=(const ClientManager&) = delete;

    void StartClientThreads(const int& count);
    // Stops the service and every session, joins the threads. Throws
    // boost::thread_resource_error ("boost thread: trying joining itself")
    // on a client thread; nothing is stopped then.
    void StopClientThreads();
    // Whether the caller is one of the client threads.
    bool IsClientThread();

    // While off, SendMulticastPacket sends nothing. 0.
    int ConfigureMulticastSupport(bool on);

    // One datagram from any local address. 0 or 2000.
    int SendUnicastPacket(const std::string& ip, const int& port, const std::string& data);
    // To `group` port 1900 from `localIp`, or, for "0.0.0.0", from every
    // active selected interface. 0 (for "0.0.0.0": at least one interface
    // sent it); 1 multicast off or no interface; 2000 every send failed.
    int SendMulticastPacket(const std::string& group, const std::string& localIp,
                            const std::string& data);
    // Starts an HTTP request; `sessionId` gets its id (1, 2, ...). On 0 the
    // listener later receives the response once, or a 500 response when
    // the connection fails after the request went out; nothing when the
    // peer cannot be reached or answers unparsably. 1 (listener not
    // registered), 2000 (bad address or port), 2001.
    int SendTCPPacket(const std::string& ip, const int& port, const std::string& data,
                      boost::shared_ptr<ResponseListener> listener, int& sessionId);
    // Starts an HTTP request to exactly `ip`. On 0, `done` is called once on
    // a client thread with the outcome (OutgoingSession::Completion: 0 with
    // the response, 2000, 2004 or 2009) and `sessionId` names the request
    // for CancelTcpPacket; `done` must not block. 2000 (bad port) or 2001:
    // `done` is never called.
    int SendRequest(const boost::asio::ip::address_v4& ip, const int& port, const std::string& data,
                    const RequestLimits& limits, OutgoingSession::Completion done, int& sessionId);
    // Blocks for up to 30 s, on its own deadline (any thread may call it). 0 with `response` set to
    // the parsed response; 2000 connect failed or `ip` not a strict dotted quad, 2001, 2004 write
    // or read failed, timed out, or the peer closed without answering, 2009 unparsable response.
    int SendSyncTCPPacket(const std::string& ip, const int& port, const std::string& data,
                          boost::shared_ptr<utils::HTTPInfo>& response);
    // 0 when a session was stopped (its listener is told nothing), else 1.
    int CancelTcpPacket(const int& sessionId);
    // Tries to connect to every target and, after `timeoutSeconds` (or
    // when woken with `stopRequested`), records which connected. Called
    // with `lock` held on the mutex `wake` uses. 0; 1 when stopped
    // (targets untouched); 2001.
    int IsReachable(std::map<std::string, boost::shared_ptr<valid_address_info>>& targets,
                    int timeoutSeconds, boost::unique_lock<boost::mutex>& lock,
                    boost::condition_variable& wake, bool& stopRequested);

    void SessionCompleted(const int& sessionId) override;

    std::size_t SessionCount();

  private:
    typedef boost::asio::io_context Service;
    typedef boost::asio::executor_work_guard<Service::executor_type> WorkGuard;

    void RemoveSession(const int& sessionId);
    int SendDatagram(const std::string& localIp, const std::string& remoteIp, const int& port,
                     const std::string& data);

    std::list<boost::shared_ptr<OutgoingSession>> sessions_;  // guarded by mutex_
    Service service_;
    WorkGuard work_;
    std::mutex mutex_;
    int last_session_id_;  // guarded by mutex_
    std::mutex threads_mutex_;
    std::unique_ptr<boost::thread_group> threads_;  // guarded by threads_mutex_
    std::atomic<bool> multicast_support_;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
