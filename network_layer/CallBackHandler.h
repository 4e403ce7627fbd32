#ifndef VRX_NETWORK_LAYER_CALLBACKHANDLER_H
#define VRX_NETWORK_LAYER_CALLBACKHANDLER_H

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "network_layer/NetworkLimits.h"
#include "network_layer/PatternCallbackPair.h"
#include "network_layer/RequestListeners.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace network_layer {

// Hands requests received by the servers, and responses to outgoing
// requests, to the upper layers' listeners on threads of its own:
// 2 for TCP requests, 2 for UDP requests, 5 for responses.
//
// Contract:
// - Registration ids are 202, 204, ... shared by TCP and UDP.
// - Requests leave their queue in arrival order; each is given to the first
//   registration (in registration order) with a pattern that matches its
//   method, target and header names (RequestPattern). An unmatched TCP
//   request is answered with a 400 fault; an unmatched datagram is dropped.
// - The TCP queue is bounded in total and per client address: a request
//   beyond either bound is refused at once (the session answers 503).
// - A TCP listener that throws gets its request answered with a 500 if it
//   had not answered; a throwing UDP or response listener is logged.
// - No lock is held while a listener runs: listeners may register and
//   unregister from inside their callbacks, and a listener unregistered
//   while a dispatch had already chosen it may still be called once.
// - A response registration serves one response.
class VRX_API CallBackHandler {
  public:
    static constexpr int kTcpDispatchThreads = 2;
    static constexpr int kUdpDispatchThreads = 2;
    static constexpr int kResponseDispatchThreads = 5;
    // Datagram requests queued and not yet dispatched; a datagram arriving
    // while the queue is full is dropped.
    static constexpr std::size_t kMaxPendingUdpRequests = 1024;
    // TCP requests queued and not yet taken by a dispatch thread, in total
    // and from one client address. Beyond them a request is refused at
    // once, so a wait in the queue stays short however many arrive.
    static constexpr std::size_t kMaxPendingTcpRequests = 32;
    static constexpr std::size_t kMaxPendingTcpRequestsPerClient = 8;
    // InvokeTCPRequestHandler results.
    static constexpr int kTcpRequestQueued = 0;
    static constexpr int kTcpQueueFull = 2;

    // Created on first use; safe against concurrent first use.
    static CallBackHandler* GetInstance();
    // Deletes the instance; StopCallbackThreads must have run. No-op when
    // there is none.
    static void DestroyInstance();
    // The instance if there is one; never creates it.
    static CallBackHandler* PeekInstance();

    CallBackHandler();
    ~CallBackHandler();
    CallBackHandler(const CallBackHandler&) = delete;
    CallBackHandler& operator=(const CallBackHandler&) = delete;

    // Starts the 9 dispatch threads; a second call while they run does
    // nothing.
    void StartCallbackThreads();
    // Stops the services (queued jobs are dropped) and joins the threads.
    // Throws boost::thread_resource_error ("boost thread: trying joining
    // itself") when called on a dispatch thread; nothing is stopped then.
    void StopCallbackThreads();
    // Whether the caller is one of the dispatch threads.
    bool IsDispatchThread();

    // 0 with `id` set; 1 with `id` = -1 for no patterns or no listener.
    // A request selected by these patterns whose body is longer than
    // `maxBodyBytes` is refused (413) before its body is read.
    int RegisterTCPPattern(std::vector<std::string> patterns,
                           boost::shared_ptr<TCPRequestListener> listener, int& id,
                           std::size_t maxBodyBytes = kDefaultMaxRequestBodyBytes);
    int RegisterUDPPattern(std::vector<std::string> patterns,
                           boost::shared_ptr<UDPRequestListener> listener, int& id);
    // 0 when a registration with that id was removed, else 1.
    int UnRegisterPattern(const int& id);

    // Queues a request for dispatch: kTcpRequestQueued, and the dispatch
    // takes over `session` (see TCPRequestListener); or kTcpQueueFull when
    // a queue bound is reached, and `session` stays the caller's.
    int InvokeTCPRequestHandler(boost::shared_ptr<utils::HTTPInfo>& request, void* session);
    // Body limit of the registration that would take `request` (its head
    // parsed), or kDefaultMaxRequestBodyBytes when none would.
    std::size_t BodyLimitFor(const utils::HTTPInfo& request);
    // TCP requests queued and not yet taken by a dispatch thread.
    std::size_t PendingTcpRequestCount();
    // 0, or 1 when kMaxPendingUdpRequests are already waiting (the request
    // is dropped).
    int InvokeUDPRequestHandler(boost::shared_ptr<utils::HTTPInfo>& request);

    // 0, or 1 for a session id below 1.
    int RegisterResponseListener(const int& sessionId,
                                 boost::shared_ptr<ResponseListener> listener);
    void UnRegisterResponseListener(const int& sessionId);
    // Delivers the response of `sessionId` to its listener, if one is
    // registered; always 0.
    int InvokeResponseHandler(const int& sessionId, boost::shared_ptr<utils::HTTPInfo>& response);

    // Dispatch jobs, run on the service threads.
    void InvokeUpperLayerTCPRequestListener();
    void InvokeUpperLayerUDPRequestListener();
    void InvokeUpperLayerResponseHandler(int sessionId);

  private:
    typedef boost::asio::io_context Service;
    typedef boost::asio::executor_work_guard<Service::executor_type> WorkGuard;

    int NextHandlerId();

    struct PendingTcpRequest {
        boost::shared_ptr<utils::HTTPInfo> request;
        void* session;
        std::string client_ip;
    };

    std::vector<TCPPatternCallbackPair> tcp_patterns_;            // guarded by tcp_mutex_
    std::list<PendingTcpRequest> tcp_requests_;                   // guarded by tcp_mutex_
    std::vector<UDPPatternCallbackPair> udp_patterns_;            // guarded by udp_mutex_
    std::list<boost::shared_ptr<utils::HTTPInfo>> udp_requests_;  // guarded by udp_mutex_
    std::list<ResponseCallbackRecord> response_listeners_;        // guarded by response_mutex_

    std::mutex id_mutex_;
    std::mutex tcp_mutex_;
    std::mutex udp_mutex_;
    std::mutex response_mutex_;
    int next_handler_id_;  // guarded by id_mutex_

    Service tcp_service_;
    Service udp_service_;
    Service response_service_;
    WorkGuard tcp_work_;
    WorkGuard udp_work_;
    WorkGuard response_work_;

    std::mutex threads_mutex_;                      // serialises start and stop
    std::unique_ptr<boost::thread_group> threads_;  // guarded by threads_mutex_
    bool running_;                                  // guarded by threads_mutex_
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
