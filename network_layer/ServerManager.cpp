#include "network_layer/ServerManager.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include <boost/thread/exceptions.hpp>

#include "network_layer/IncomingTCPSession.h"
#include "network_layer/MulticastServer.h"
#include "network_layer/NetInfo.h"
#include "network_layer/NetworkInterface.h"
#include "network_layer/TCPServer.h"
#include "network_layer/UDPServer.h"
#include "utils/Log.h"
#include "utils/Singleton.h"
#include "utils/ThreadStack.h"

namespace vrx_upnp {
namespace network_layer {

using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::NETWORK_LAYER;

// The mutex has to be recursive because methods that hold it call others that lock it again, for
// example ConfigureUdpServer calling ConfigureUdpServerOnInterface.
typedef std::lock_guard<std::recursive_mutex> ManagerLock;

// Before C++17 an in-class constexpr array is only a declaration, so its use as a string argument
// needs this definition to link.
constexpr char ServerManager::kUPnPMulticastGroup[];

namespace {
// `port` is the port the server really got and `configured` the one asked for. They differ when
// the wanted port was busy, and removal searches by `configured`.
boost::shared_ptr<IpInfo> MakeIpInfo(const std::string& ip, int port, int configured, int type,
                                     const std::string& name) {
    return boost::shared_ptr<IpInfo>(new IpInfo{ip, port, configured, type, name});
}

// Takes the session out of its handle, which goes stale.
boost::shared_ptr<IncomingTCPSession> ConsumeHandle(void* session) {
    return IncomingTCPSession::TakeHandle(session);
}
}  // namespace

ServerManager* ServerManager::GetInstance() {
    return utils::Singleton<ServerManager>::Get();
}

ServerManager* ServerManager::PeekInstance() {
    return utils::Singleton<ServerManager>::Peek();
}

void ServerManager::DestroyInstance() {
    utils::Singleton<ServerManager>::Destroy();
}

// The work guards keep run() from returning while a service has nothing to do, so threads can be
// started before any server is configured. No thread exists until StartServerThreads is called.
ServerManager::ServerManager()
    : tcp_work_(tcp_service_.get_executor()),
      udp_work_(udp_service_.get_executor()),
      multicast_work_(multicast_service_.get_executor()),
      threads_(new boost::thread_group()),
      udp_enabled_(false),
      multicast_enabled_(false),
      multicast_support_(true) {}

// The manager lock is released before the join, so a handler that is waiting for it can finish
// instead of blocking the join.
ServerManager::~ServerManager() {
    {
        ManagerLock lock(mutex_);
        for (auto& server : servers_) {
            server->Stop();
        }
        servers_.clear();
    }
    // Threads still running here mean StopServerThreads was skipped; they
    // must not outlive the services.
    tcp_service_.stop();
    udp_service_.stop();
    multicast_service_.stop();
    std::lock_guard<std::mutex> lock(threads_mutex_);
    // A thread cannot join itself, so the join is left out when the destructor runs on a server
    // thread.
    if (!threads_->is_this_thread_in()) {
        threads_->join_all();
    }
}

void ServerManager::StartServerThreads(const int& tcpThreads, const int& udpThreads,
                                       const int& multicastThreads) {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    Service* services[] = {&tcp_service_, &udp_service_, &multicast_service_};
    const int counts[] = {tcpThreads, udpThreads, multicastThreads};
    for (int s = 0; s < 3; ++s) {
        Service* service = services[s];
        if (service->stopped()) {
            service->restart();
        }
        for (int i = 0; i < counts[s]; ++i) {
            threads_->add_thread(new boost::thread(
                utils::StackAttributes(utils::kLibraryThreadStack), [service] { service->run(); }));
        }
    }
}

bool ServerManager::IsServerThread() {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    return threads_->is_this_thread_in();
}

// Takes the manager lock only for the loop, so StopServerThreads does not hold it while joining.
// The servers stay in the list for the later Reset().
void ServerManager::__stop_server_sockets() {
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "StopServerSockets");
    ManagerLock lock(mutex_);
    for (auto& server : servers_) {
        server->Stop();
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "StopServerSockets return");
}

void ServerManager::StopServerThreads() {
    // Lock order is threads_mutex_ first, then mutex_. Code that holds mutex_ must not take
    // threads_mutex_, or the two could deadlock.
    std::lock_guard<std::mutex> threads_lock(threads_mutex_);
    // Checked before anything is stopped, so a call from a server thread throws and leaves the
    // servers running.
    if (threads_->is_this_thread_in()) {
        throw boost::thread_resource_error(EDEADLK, "boost thread: trying joining itself");
    }
    __stop_server_sockets();
    // stop() makes run() return despite the work guards; without it join_all() would wait forever.
    tcp_service_.stop();
    udp_service_.stop();
    multicast_service_.stop();
    threads_->join_all();
    // Joined threads remain members of their group, so a fresh one is used for the next start.
    threads_.reset(new boost::thread_group());
    // Reset() comes after the join because only then can no service thread still be running a
    // handler of these servers.
    ManagerLock lock(mutex_);
    for (auto& server : servers_) {
        server->Reset();
    }
}

int ServerManager::ConfigureTcpServer(const int& port, const bool& enable) {
    if (!enable) {
        __RemoveIpInfo(port);
        return 0;
    }
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Instance of network interface is null.");
        return 1;
    }
    std::vector<NetInfo> interfaces;
    monitor->GetActiveSelectedNetworkInterfaces(&interfaces);
    ManagerLock lock(mutex_);
    // Stored before any server is opened, so the port is remembered even when no interface is
    // active; __start_tcp_servers uses the record once one appears.
    ip_infos_.push_back(
        MakeIpInfo(kTemplateIp, port, port, kServerTypeTcp, kTemplateInterfaceName));
    for (const NetInfo& info : interfaces) {
        boost::shared_ptr<TCPServer> server(new TCPServer(info.ip, info.name, tcp_service_));
        // Start() gets the wanted port and leaves the bound one here. If 8080 is busy and 8081 is
        // free, the record holds port 8081 and configured port 8080.
        int bound = port;
        if (server->Start(bound) != 0) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "ServerManager::ConfigureTcpServer failed");
            // Ends the loop at the first failure. The template and the servers opened before it
            // remain, so a later interface event still tries this port.
            return 2006;
        }
        ip_infos_.push_back(MakeIpInfo(info.ip, bound, port, kServerTypeTcp, info.name));
        servers_.push_back(server);
    }
    return 0;
}

int ServerManager::ConfigureUdpServer(const int& port, const bool& enable) {
    {
        ManagerLock lock(mutex_);
        udp_enabled_ = enable;
    }
    if (!enable) {
        __RemoveIpInfo(port);
        return 0;
    }
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Instance of network interface is null.");
        return 1;
    }
    std::vector<NetInfo> interfaces;
    monitor->GetActiveSelectedNetworkInterfaces(&interfaces);
    ManagerLock lock(mutex_);
    ip_infos_.push_back(
        MakeIpInfo(kTemplateIp, port, port, kServerTypeUdp, kTemplateInterfaceName));
    for (const NetInfo& info : interfaces) {
        // Unlike in ConfigureTcpServer, a failure here is logged and the remaining interfaces are
        // still tried.
        if (ConfigureUdpServerOnInterface(info.ip, port) != 0) {
            VRX_LOG(NETWORK_LAYER, LEVEL_D, "Configure Udp Server On Interface failed.");
            VRX_LOG(NETWORK_LAYER, LEVEL_S, "Configure Udp Server On Interface for IP Address %s ",
                    info.ip.c_str());
        }
    }
    return 0;
}

int ServerManager::ConfigureUPnPMulticastServer(const int& port, const bool& enable) {
    return ConfigureMulticast(kUPnPMulticastGroup, port, enable, true);
}

int ServerManager::ConfigureMulticastServer(const std::string& group, const int& port,
                                            const bool& enable) {
    return ConfigureMulticast(group, port, enable, false);
}

int ServerManager::ConfigureMulticast(const std::string& group, const int& port, const bool& enable,
                                      bool upnp) {
    {
        ManagerLock lock(mutex_);
        multicast_enabled_ = enable;
    }
    if (!enable) {
        __RemoveServerObject(port);
        return 0;
    }
    NetworkInterface* monitor = NetworkInterface::GetInstance();
    if (monitor == nullptr) {
        VRX_LOG(NETWORK_LAYER, upnp ? LEVEL_I : LEVEL_E, "Instance of network interface is null.");
        return 1;
    }
    std::vector<NetInfo> interfaces;
    monitor->GetActiveSelectedNetworkInterfaces(&interfaces);
    ManagerLock lock(mutex_);
    ip_infos_.push_back(
        MakeIpInfo(group, port, port, kServerTypeMulticast, kTemplateInterfaceName));
    for (const NetInfo& info : interfaces) {
        if (ConfigureMulticastServerOnInterface(info.ip, group, port) != 0) {
            VRX_LOG(NETWORK_LAYER, LEVEL_D,
                    upnp ? "Configure Multicast Server On Interface failed"
                         : "Configure Multicast Server On Interface failed.");
            VRX_LOG(NETWORK_LAYER, LEVEL_S,
                    "Configure Multicast Server On Interface failed for IP Address %s",
                    info.ip.c_str());
        }
    }
    return 0;
}

int ServerManager::ConfigureUdpServerOnInterface(const std::string& ip, const int& port) {
    std::string name;
    // Loopback gets a fixed name and skips the monitor lookup, so it cannot end in 2008.
    if (ip == "127.0.0.1") {
        name = "localhost";
    } else {
        NetInfo info;
        if (NetworkInterface::GetInstance()->GetNetworkInformationByIp(ip, info) != 0) {
            VRX_LOG(NETWORK_LAYER, LEVEL_I, "Network Info Not found");
            return 2008;
        }
        name = info.name;
    }
    boost::shared_ptr<UDPServer> server(new UDPServer(ip, name, port, udp_service_));
    ManagerLock lock(mutex_);
    int bound = port;
    // With multicast support off, the server is still recorded and listed, with the wanted port as
    // its port. ConfigureMulticastSupport(true) finds it in servers_ and starts it then.
    if (multicast_support_) {
        if (server->Start(bound) != 0) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "ServerManager::ConfigureUDPServerOnInterface failed");
            return 2006;
        }
    } else {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "Start of udp server blocked as multicasting is disabled");
    }
    ip_infos_.push_back(MakeIpInfo(ip, bound, port, kServerTypeUdp, name));
    servers_.push_back(server);
    return 0;
}

int ServerManager::ConfigureMulticastServerOnInterface(const std::string& ip,
                                                       const std::string& group, const int& port) {
    NetInfo info;
    if (NetworkInterface::GetInstance()->GetNetworkInformationByIp(ip, info) != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "Network Info Not found");
        return 2008;
    }
    boost::shared_ptr<MulticastServer> server(
        new MulticastServer(ip, info.name, group, port, multicast_service_));
    ManagerLock lock(mutex_);
    if (multicast_support_) {
        int bound = port;
        if (server->Start(bound) != 0) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E,
                    "ServerManager::ConfigureMulticastServerOnInterface failed");
            return 2006;
        }
    } else {
        VRX_LOG(NETWORK_LAYER, LEVEL_I,
                "Start of multicast server blocked as multicasting is disabled");
    }
    // Only the server list is extended. Multicast servers get no per-interface record, so
    // ip_infos_ holds just their template.
    servers_.push_back(server);
    return 0;
}

int ServerManager::ConfigureMulticastSupport(bool on) {
    ManagerLock lock(mutex_);
    // Set under the same lock as the loop, so a server is either already listed and switched here
    // or configured later and sees the new value.
    multicast_support_ = on;
    VRX_LOG(NETWORK_LAYER, LEVEL_I, on ? "Enabling udp servers!!!" : "Disabling udp servers!!!");
    for (auto& server : servers_) {
        // Servers that match neither cast are left as they are. A failed start or stop is logged
        // and the loop goes on, so the result is 0 even then.
        if (MulticastServer* multicast = dynamic_cast<MulticastServer*>(server.get())) {
            if ((on ? multicast->Start() : multicast->Stop()) != 0) {
                VRX_LOG(NETWORK_LAYER, LEVEL_E,
                        on ? "Error in starting multicast server !!!"
                           : "Error in closing multicast server !!!");
            }
        } else if (UDPServer* udp = dynamic_cast<UDPServer*>(server.get())) {
            if ((on ? udp->Start() : udp->Stop()) != 0) {
                VRX_LOG(
                    NETWORK_LAYER, LEVEL_E,
                    on ? "Error in starting udp server !!!" : "Error in closing udp server !!!");
            }
        }
    }
    return 0;
}

// Removal closes servers by interface name, while an added interface or a changed address is first
// resolved to its current IP. Other events are ignored.
void ServerManager::OnNetworkChanged(const std::string& interfaceName, const NicEvent& event) {
    if (event == NIC_REMOVED) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "ServerManager::OnNetworkChanged:NIC_REMOVED");
        __stop_servers(interfaceName);
        return;
    }
    if (event != NIC_ADDED && event != NIC_IPCHANGED) {
        return;
    }
    NetInfo info;
    if (NetworkInterface::GetInstance()->GetNetworkInformationMA(interfaceName, info) != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "Network Info Not found");
        return;
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_I,
            event == NIC_ADDED ? "ServerManager::OnNetworkChanged:NIC_ADDED"
                               : "ServerManager::OnNetworkChanged:NIC_IPCHANGED");
    ManagerLock lock(mutex_);  // one event's servers open together
    __start_tcp_servers(info.ip);
    __start_udp_servers(info.ip);
}

void ServerManager::__start_tcp_servers(const std::string& ip) {
    NetInfo info;
    if (NetworkInterface::GetInstance()->GetNetworkInformationByIp(ip, info) != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "Network Info Not found");
        return;
    }
    ManagerLock lock(mutex_);
    // Collected first because the loop below appends new records to ip_infos_.
    std::vector<boost::shared_ptr<IpInfo>> templates;
    for (auto& record : ip_infos_) {
        if (record->ip == kTemplateIp && record->server_type == kServerTypeTcp) {
            templates.push_back(record);
        }
    }
    for (auto& record : templates) {
        boost::shared_ptr<TCPServer> server(new TCPServer(ip, info.name, tcp_service_));
        int bound = record->configured_port;
        if (server->Start(bound) != 0) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Not able to start TCP on interface.");
            VRX_LOG(NETWORK_LAYER, LEVEL_S, "Not able to start TCP on interface %s", ip.c_str());
            // One port that fails does not keep the other configured ports from being opened on
            // this interface.
            continue;
        }
        ip_infos_.push_back(
            MakeIpInfo(ip, bound, record->configured_port, kServerTypeTcp, info.name));
        servers_.push_back(server);
    }
}

// Opens multicast servers as well as UDP ones, each kind only while its enabled flag is set.
void ServerManager::__start_udp_servers(const std::string& ip) {
    ManagerLock lock(mutex_);
    // Copied: configuring appends to the list being walked.
    std::vector<boost::shared_ptr<IpInfo>> records(ip_infos_.begin(), ip_infos_.end());
    for (auto& record : records) {
        if (record->ip == kTemplateIp && record->server_type == kServerTypeUdp) {
            if (udp_enabled_ && ConfigureUdpServerOnInterface(ip, record->configured_port) != 0) {
                VRX_LOG(NETWORK_LAYER, LEVEL_D, "Configure Udp Server On Interface failed.");
            }
        } else if (record->server_type == kServerTypeMulticast &&
                   record->interface_name == kTemplateInterfaceName) {
            // For a multicast template record->ip is the group to join, and `ip` is the address of
            // the interface that came up.
            if (multicast_enabled_ && ConfigureMulticastServerOnInterface(
                                          ip, record->ip, kInterfaceEventMulticastPort) != 0) {
                VRX_LOG(NETWORK_LAYER, LEVEL_D, "Configure Multicast Server On Interface failed.");
            }
        }
    }
}

// Each server is stopped before it is erased, because a list returned by GetServers may keep the
// object alive after its entry here is gone.
void ServerManager::__stop_servers(const std::string& interfaceName) {
    ManagerLock lock(mutex_);
    for (auto it = servers_.begin(); it != servers_.end();) {
        if ((*it)->GetInterfaceName() == interfaceName) {
            (*it)->Stop();
            it = servers_.erase(it);
        } else {
            ++it;
        }
    }
}

void ServerManager::__RemoveServerObject(const int& port) {
    ManagerLock lock(mutex_);
    for (auto it = servers_.begin(); it != servers_.end();) {
        // Compares the port alone, so one call can drop servers on several interfaces.
        if ((*it)->GetPort() == port) {
            (*it)->Stop();
            it = servers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Finds records by configured port but closes servers by bound port. With 8080 configured and one
// interface moved to 8081, the template leads to the servers on 8080 and the interface record to
// the one on 8081.
void ServerManager::__RemoveIpInfo(const int& port) {
    ManagerLock lock(mutex_);
    for (auto it = ip_infos_.begin(); it != ip_infos_.end();) {
        if ((*it)->configured_port == port) {
            // Must come before the erase, since the argument refers to a field of this record. The
            // call changes only servers_, so `it` stays valid.
            __RemoveServerObject((*it)->port);
            it = ip_infos_.erase(it);
        } else {
            ++it;
        }
    }
}

// Template records are skipped because they describe no open server. Entries already in `out` are
// kept and do not count towards the result.
int ServerManager::GetConfiguredTcpPorts(std::list<boost::shared_ptr<IpInfo>>& out) {
    ManagerLock lock(mutex_);
    bool any = false;
    for (auto& record : ip_infos_) {
        if (record->ip != kTemplateIp && record->server_type == kServerTypeTcp) {
            // A deep copy, so the caller can read it without the manager lock.
            out.push_back(boost::shared_ptr<IpInfo>(new IpInfo(*record)));
            any = true;
        }
    }
    if (!any) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "No configured TCP servers found!!!");
        return 1;
    }
    return 0;
}

int ServerManager::GetConfiguredUdpPorts(std::list<boost::shared_ptr<IpInfo>>& out) {
    ManagerLock lock(mutex_);
    bool any = false;
    for (auto& record : ip_infos_) {
        if (record->ip != kTemplateIp && record->server_type == kServerTypeUdp) {
            out.push_back(boost::shared_ptr<IpInfo>(new IpInfo(*record)));
            any = true;
        }
    }
    if (!any) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "No configured UDP servers found!!!");
        return 1;
    }
    return 0;
}

// The list is copied but the servers are shared, so another thread may stop one while the caller
// looks at it.
std::list<boost::shared_ptr<ServerNotify>> ServerManager::GetServers() {
    ManagerLock lock(mutex_);
    return servers_;
}

int ServerManager::SendResponsePacket(std::string* data, const int& length, void* session) {
    if (session == nullptr) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "session_context is NULL");
        return 1;
    }
    boost::shared_ptr<IncomingTCPSession> target = ConsumeHandle(session);
    if (!target) {
        // Ownership of `data` has already passed to this call, so it is freed here when the handle
        // holds no session; the result is still 0.
        delete data;
        return 0;
    }
    return target->RegisterWrite(data, length);
}

int ServerManager::SendSyncResponsePacket(const std::string& data, const int& length,
                                          void* session) {
    if (session == nullptr) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "session_context is NULL");
        return 1;
    }
    boost::shared_ptr<IncomingTCPSession> target = ConsumeHandle(session);
    if (!target) {
        // The caller keeps `data`, so nothing is freed, and a handle without a session is reported
        // as a failed write.
        return 2004;
    }
    return target->Write(data, length);
}

int ServerManager::SendBinaryResponsePacket(char* data, const int& length, void* session) {
    if (session == nullptr) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "session_context is NULL");
        return 1;
    }
    boost::shared_ptr<IncomingTCPSession> target = ConsumeHandle(session);
    if (!target) {
        // The buffer comes from malloc, so it is released with free() and not with delete as in
        // SendResponsePacket.
        free(data);
        return 0;
    }
    return target->RegisterWrite(data, length);
}

}  // namespace network_layer
}  // namespace vrx_upnp
