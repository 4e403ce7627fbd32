#ifndef VRX_NETWORK_LAYER_SERVERMANAGER_H
#define VRX_NETWORK_LAYER_SERVERMANAGER_H

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "network_layer/IpInfo.h"
#include "network_layer/NicEvent.h"
#include "network_layer/ServerNotify.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace network_layer {

// Owns the layer's listening sockets: opens the configured TCP, UDP and
// multicast servers on every active selected interface, and on interfaces
// that come up later, and closes an interface's servers when it goes.
// Runs them on its own services: TCP (3 threads), UDP (1), multicast (1).
//
// One recursive lock serialises configuration, interface events and every
// start, stop and reset of a server; it is not held during sends.
class VRX_API ServerManager {
  public:
    static constexpr char kUPnPMulticastGroup[] = "239.255.255.250";
    // Port of multicast servers opened when an interface comes up.
    static constexpr int kInterfaceEventMulticastPort = 1900;

    // Created on first use; safe against concurrent first use.
    static ServerManager* GetInstance();
    // The instance if there is one; never creates it.
    static ServerManager* PeekInstance();
    // Stops and drops every server, then deletes the instance. Call
    // StopServerThreads first.
    static void DestroyInstance();

    ServerManager();
    ~ServerManager();
    ServerManager(const ServerManager&) = delete;
    ServerManager& operator=(const ServerManager&) = delete;

    void StartServerThreads(const int& tcpThreads, const int& udpThreads,
                            const int& multicastThreads);
    // Stops every server, stops the services and joins their threads, then
    // resets the servers (they stay listed). Throws
    // boost::thread_resource_error ("boost thread: trying joining itself")
    // on a server thread; nothing is stopped then.
    void StopServerThreads();
    // Whether the caller is one of the server threads.
    bool IsServerThread();

    // `enable` false removes the configuration of `port` and its servers.
    // Otherwise records the template and opens a server on every active
    // selected interface, each on `port` or the next free port. 0, 1 (no
    // interface monitor) or 2006 (a TCP server failed; later interfaces are
    // skipped).
    int ConfigureTcpServer(const int& port, const bool& enable);
    // As above for UDP; a failed interface is skipped. 0 or 1.
    int ConfigureUdpServer(const int& port, const bool& enable);
    // Group 239.255.255.250. `enable` false stops and drops every server on
    // `port`, of any kind. 0 or 1.
    int ConfigureUPnPMulticastServer(const int& port, const bool& enable);
    int ConfigureMulticastServer(const std::string& group, const int& port, const bool& enable);
    // 0, 2006 (start failed) or 2008 (address of no known interface). With
    // multicast support off the server is listed but not started.
    int ConfigureUdpServerOnInterface(const std::string& ip, const int& port);
    int ConfigureMulticastServerOnInterface(const std::string& ip, const std::string& group,
                                            const int& port);
    // Stops (off) or restarts (on) every UDP and multicast server. 0.
    int ConfigureMulticastSupport(bool on);

    // Called by the interface monitor for every event, before its
    // listeners.
    void OnNetworkChanged(const std::string& interfaceName, const NicEvent& event);

    // Append copies of the per-interface TCP (UDP) records; 0 when at least
    // one was appended, else 1.
    int GetConfiguredTcpPorts(std::list<boost::shared_ptr<IpInfo>>& out);
    int GetConfiguredUdpPorts(std::list<boost::shared_ptr<IpInfo>>& out);

    // Answer on an incoming TCP session; each consumes `session` (the
    // handle given to TCPRequestListener). A null session returns 1 and
    // leaves `data` with the caller.
    // Takes over `data` (a string from new): 0.
    int SendResponsePacket(std::string* data, const int& length, void* session);
    // Writes before returning; the caller keeps `data`. 0 or 2004.
    int SendSyncResponsePacket(const std::string& data, const int& length, void* session);
    // Takes over `data` (a buffer from malloc): 0.
    int SendBinaryResponsePacket(char* data, const int& length, void* session);

    // Copies of the listed servers, for inspection.
    std::list<boost::shared_ptr<ServerNotify>> GetServers();

  private:
    typedef boost::asio::io_context Service;
    typedef boost::asio::executor_work_guard<Service::executor_type> WorkGuard;

    int ConfigureMulticast(const std::string& group, const int& port, const bool& enable,
                           bool upnp);
    void __start_tcp_servers(const std::string& ip);
    void __start_udp_servers(const std::string& ip);
    void __stop_servers(const std::string& interfaceName);
    void __stop_server_sockets();
    void __RemoveIpInfo(const int& port);
    void __RemoveServerObject(const int& port);

    std::recursive_mutex mutex_;                     // the manager lock
    std::list<boost::shared_ptr<IpInfo>> ip_infos_;  // guarded by mutex_
    Service tcp_service_;
    Service udp_service_;
    Service multicast_service_;
    WorkGuard tcp_work_;
    WorkGuard udp_work_;
    WorkGuard multicast_work_;
    std::mutex threads_mutex_;                            // serialises thread start and stop
    std::unique_ptr<boost::thread_group> threads_;        // guarded by threads_mutex_
    std::list<boost::shared_ptr<ServerNotify>> servers_;  // guarded by mutex_
    bool udp_enabled_;                                    // guarded by mutex_
    bool multicast_enabled_;                              // guarded by mutex_
    bool multicast_support_;                              // guarded by mutex_
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
