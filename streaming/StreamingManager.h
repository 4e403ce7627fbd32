#ifndef VRX_STREAMING_STREAMINGMANAGER_H
#define VRX_STREAMING_STREAMINGMANAGER_H

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "network_layer/NetworkEventListener.h"
#include "streaming/ClientSessionTable.h"
#include "streaming/ConfigurationServerInfo.h"
#include "streaming/IncomingSession.h"
#include "streaming/IoContextPool.h"
#include "streaming/StreamingLimits.h"
#include "streaming/StreamingTypes.h"
#include "streaming/TCPServer.h"
#include "utils/Export.h"
#include "utils/Singleton.h"

namespace vrx_upnp {
namespace streaming {

// Worker threads started by the first StartServers.
constexpr int kDefaultStreamingThreads = 20;
constexpr int kFirstProfileId = 100;
constexpr int kFirstServerId = 1000;

// The streaming layer's singleton (utils::Singleton): the worker pool (one
// I/O context per thread, IoContextPool),
// the server configurations (profiles) with their servers, and the reaction
// to interface events (servers stop on interfaces that go away and start on
// interfaces that come up).
//
// Locks: server_list_mutex_ is taken before any server's own locks; it is
// released before calling into a server for a write or a session removal
// and before any application callback. threads_mutex_ is never held
// together with server_list_mutex_.
class VRX_API StreamingManager : public network_layer::NetworkEventListener {
  public:
    // The instance, created on first use (and registered for interface
    // events). Shared so that a call in flight keeps it alive while the last
    // reference is dropped on another thread; null only when it cannot be
    // created.
    static boost::shared_ptr<StreamingManager> GetInstance();
    // The instance if there is one; never creates it.
    static boost::shared_ptr<StreamingManager> Peek();
    // Forgets the instance once its reference count is 0 or less; it is
    // destroyed when the last shared pointer goes.
    static void DestroyInstance();
    // True on one of the layer's worker threads.
    static bool OnWorkerThread();

    void AddReference();
    // The last reference stops the worker threads, then every server and
    // session. 0, or MANAGER_TERMINATE_FAILED on a worker thread (nothing
    // is done then).
    int DeleteReference();

    // start: `count` threads (20 for 0) unless running; stop: stop the I/O
    // contexts and join them. 0, or STREAMING_FAILURE.
    int ConfigureStreamingThreads(const int& count, const bool& start);

    int StartServers(const ServerAppCallbacks* callbacks, const char* ip, int port,
                     stServer** servers, int* profile_id);
    int StopServers(int profile_id);
    stServer* GetConfiguredServerList(int server_id);
    int GetServerAddress(int server_id, std::string& ip, int& port);
    int GetStreamingServerPort(int profile_id, const char* ip, int* port);
    int SendResponse(int server_id, int session_id, const ResHeaderInfo* header, bool last);
    int SendPayload(int server_id, int session_id, void* data, unsigned int length, bool last);
    int RemoveServerInstance(int server_id, int session_id);
    boost::shared_ptr<TCPServer> GetServer(int server_id);
    bool GetSessionInfo(int server_id, int session_id, boost::shared_ptr<IncomingSession>& session);
    int GetRunningSessionInfo(stRunningSession** list);

    void OnNetworkChanged(std::string& interface_name, network_layer::NicEvent event) override;
    // Starts servers for the interface with address `ip` on every profile
    // that follows it and has none there yet.
    void ConfigureStreamingServers(const std::string& ip);
    // Stops every server on the interface.
    void StopStreamingServers(const std::string& interface_name);

    // Head time-out and body idle limit of connections accepted by servers
    // started from now on.
    void SetHeadTimeout(std::chrono::milliseconds timeout);
    void SetBodyIdleTimeout(std::chrono::milliseconds timeout);

    // Behind the API functions of the same names; SERVER_NOT_FOUND,
    // SESSION_NOT_FOUND, or the session's result.
    int GetSendRoom(int server_id, int session_id, unsigned int& bytes);
    int SendFilePayload(int server_id, int session_id, int fd, long long offset,
                        unsigned int length, bool last);
    int NotifyWhenWritable(int server_id, int session_id);
    int GetClientAddress(int server_id, int session_id, std::string& ip);

    // Client side: asynchronous sessions (OutgoingSession) and blocking
    // ones (OutgoingSyncSession), sharing the client ids 101..999.
    int StartClient(const ClientAppCallbacks* callbacks, const char* ip, int port, int* client_id);
    int SendRequest(int client_id, const ReqHeaderInfo* header);
    // Closes and removes the client session of either kind.
    void ClientSessionCompleted(int client_id);
    bool GetClientSessionInfo(int client_id, boost::shared_ptr<OutgoingSession>& session);
    int StartSyncClient(int* client_id);
    bool GetSyncClientSessionInfo(int client_id, boost::shared_ptr<OutgoingSyncSession>& session);
    // Time-outs of client sessions created from now on: the wait on a
    // silent peer, and the blocking client's wait for its connection.
    void SetClientTimeouts(std::chrono::milliseconds idle, std::chrono::milliseconds connect_wait);

    ~StreamingManager() override;
    StreamingManager(const StreamingManager&) = delete;
    StreamingManager& operator=(const StreamingManager&) = delete;

  private:
    friend class vrx_upnp::utils::Singleton<StreamingManager>;
    using Instance = utils::Singleton<StreamingManager>;

    StreamingManager();
    void UnregisterListener();
    using ConfigPtr = boost::shared_ptr<configuration_server_info>;
    struct ServerEvent {
        ServerAppCallbacks callbacks;
        int server_id;
        HTTPException code;
    };

    int StartStreamingThreads(int count);
    int StopStreamingThreads();
    // Creates and starts a server; null when it does not start.
    boost::shared_ptr<TCPServer> StartServerLocked(const ServerAppCallbacks* callbacks,
                                                   const std::string& ip,
                                                   const std::string& interface_name, int port,
                                                   int server_id, int& result);
    void CreateServerOnAllNWInterfaces(configuration_server_info& config, stServer** servers);
    static bool IsServerRunning(const configuration_server_info& config,
                                const std::string& interface_name);
    static void Deliver(const std::vector<ServerEvent>& events);
    // 0 and the session, SERVER_NOT_FOUND or SESSION_NOT_FOUND.
    int FindIncomingSession(int server_id, int session_id,
                            boost::shared_ptr<IncomingSession>& session);

    // Declared first so that it is destroyed last: pending handlers hold
    // sessions and servers whose sockets belong to its contexts.
    IoContextPool pool_;

    std::mutex threads_mutex_;  // guards the pool's start against terminating_
    bool terminating_ = false;  // the last reference is gone: no restart

    // Guards everything below. Every request looks its server up a few
    // times, from all workers at once, and servers come and go rarely:
    // look-ups share it.
    std::shared_mutex server_list_mutex_;
    std::list<ConfigPtr> configs_;
    int next_server_id_ = kFirstServerId;
    int next_profile_id_ = kFirstProfileId;
    SessionTimeouts timeouts_;

    std::chrono::milliseconds client_idle_timeout_ = kClientIdleTimeout;
    std::chrono::milliseconds client_connect_wait_ = kSyncConnectWait;

    // Sessions hold sockets of the pool's contexts, so they go before it.
    ClientSessionTable clients_;

    std::once_flag listener_once_;
    std::mutex ref_mutex_;  // guards listener_id_ and ref_count_
    int listener_id_ = -1;
    int ref_count_ = 0;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
