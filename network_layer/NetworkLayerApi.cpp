#include "network_layer/NetworkLayerApi.h"

#include <exception>

#include "network_layer/CallBackHandler.h"
#include "network_layer/ClientManager.h"
#include "network_layer/NetworkInterface.h"
#include "network_layer/ServerManager.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace network_layer {

using utils::HTTPInfo;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::NETWORK_LAYER;

namespace {
// Runs on the thread that raised the event, before any listener is told, so time spent in
// OnNetworkChanged delays the listeners. It peeks at the server manager instead of creating one;
// an event that finds none is dropped.
void RouteInterfaceEventsToServers(const std::string& name, const NicEvent& event) {
    ServerManager* servers = ServerManager::PeekInstance();
    if (servers != nullptr) {
        servers->OnNetworkChanged(name, event);
    }
}
}  // namespace

int InitializeNetworkLayer() {
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "Enter");
    CallBackHandler::GetInstance();
    ServerManager* servers = ServerManager::GetInstance();
    ClientManager* clients = ClientManager::GetInstance();
    NetworkInterface::GetInstance();
    // Installed after the managers have been fetched, so the first routed event can find its
    // receiver. The monitor exists by now but this function does not start its scanning;
    // InitializeNetworkMonitor does that.
    NetworkInterface::SetServerEventHook(&RouteInterfaceEventsToServers);
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "Exit");
    return servers != nullptr && clients != nullptr ? 0 : 1;
}

int StartNetworkLayer() {
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "Enter");
    // All three objects are looked up before any thread starts, so a return of 1 from these checks
    // means that nothing was started. Peeking makes a call without prior initialisation fail here.
    CallBackHandler* handler = CallBackHandler::PeekInstance();
    if (handler == nullptr) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Error: CallBackHandler is NULL!");
        return 1;
    }
    ServerManager* servers = ServerManager::PeekInstance();
    if (servers == nullptr) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Error: ServerManager is NULL!");
        return 1;
    }
    ClientManager* clients = ClientManager::PeekInstance();
    if (clients == nullptr) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Error: ClientManager is NULL!");
        return 1;
    }
    // The callback threads start first and the clients last; StopNetworkLayer goes through the
    // three in the reverse order.
    handler->StartCallbackThreads();
    servers->StartServerThreads(3, 1, 1);
    clients->StartClientThreads(3);
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "Exit");
    return 0;
}

int StopNetworkLayer() {
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "Enter");
    // A thread cannot join itself, so a call from a client, server or dispatch thread, for example
    // out of a request callback, is refused with 1. Objects that do not exist are skipped, and
    // stopping a layer that was never initialised returns 0.
    ClientManager* client_check = ClientManager::PeekInstance();
    ServerManager* server_check = ServerManager::PeekInstance();
    CallBackHandler* handler_check = CallBackHandler::PeekInstance();
    // Checked before anything stops, so that a refused call leaves the
    // layer running rather than half stopped.
    if ((client_check != nullptr && client_check->IsClientThread()) ||
        (server_check != nullptr && server_check->IsServerThread()) ||
        (handler_check != nullptr && handler_check->IsDispatchThread())) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "StopNetworkLayer failed: %s",
                "boost thread: trying joining itself");
        return 1;
    }
    // An exception from one stop skips those after it: if StopServerThreads throws, the callback
    // threads are not asked to stop and the result is 1.
    try {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "1: Calling StopClientThreads");
        if (ClientManager* clients = ClientManager::PeekInstance()) {
            clients->StopClientThreads();
        }
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "2: StopClientThreads done");
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "3: Calling StopServerThreads");
        if (ServerManager* servers = ServerManager::PeekInstance()) {
            servers->StopServerThreads();
        }
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "4: Calling Stopcallback handler threads");
        if (CallBackHandler* handler = CallBackHandler::PeekInstance()) {
            handler->StopCallbackThreads();
        }
    } catch (const std::exception& e) {
        // Called on one of the threads it would join.
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "StopNetworkLayer failed: %s", e.what());
        return 1;
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "Exit");
    return 0;
}

// Must not be called from the hook or a network event listener, as neither may destroy the
// monitor. The monitor goes first, which ends the source of interface events, and the callback
// handler last, after the clients and servers.
int TerminateNetworkLayer() {
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "Enter");
    // Waits for a running call of the hook, so no event reaches a manager
    // being destroyed.
    NetworkInterface::SetServerEventHook(nullptr);
    NetworkInterface::DestroyInstance();
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "NetworkInterface Destroyed");
    ClientManager::DestroyInstance();
    ServerManager::DestroyInstance();
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "ServerManager Destroyed");
    CallBackHandler::DestroyInstance();
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "CallBackHandler Destroyed, Exit");
    return 0;
}

int ConfigureTCPServer(const int& port, const bool& enable) {
    return ServerManager::GetInstance()->ConfigureTcpServer(port, enable);
}

int ConfigureUDPServer(const int& port, const bool& enable) {
    int result = ServerManager::GetInstance()->ConfigureUdpServer(port, enable);
    if (result != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "ServerManager: ConfigureUdpServer failed");
    }
    return result;
}

int ConfigureUPnPMulticastServer(const int& port, const bool& enable) {
    return ServerManager::GetInstance()->ConfigureUPnPMulticastServer(port, enable);
}

int ConfigureMulticastServer(const std::string& group, const int& port, const bool& enable) {
    return ServerManager::GetInstance()->ConfigureMulticastServer(group, port, enable);
}

int ConfigureMulticastSupport(bool on) {
    // The client side follows only when the server side accepted the change with 0, so a refusal
    // leaves the clients as they were. The function returns 0 in both cases.
    if (ServerManager::GetInstance()->ConfigureMulticastSupport(on) == 0) {
        ClientManager::GetInstance()->ConfigureMulticastSupport(on);
    }
    return 0;
}

int GetConfiguredTcpPorts(std::list<boost::shared_ptr<IpInfo>>& out) {
    return ServerManager::GetInstance()->GetConfiguredTcpPorts(out);
}

int RegisterTCPRequestListener(std::vector<std::string> patterns,
                               boost::shared_ptr<TCPRequestListener> listener, int& id,
                               std::size_t maxBodyBytes) {
    int result = CallBackHandler::GetInstance()->RegisterTCPPattern(std::move(patterns), listener,
                                                                    id, maxBodyBytes);
    if (result != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "CallBackHandler:RegisterTCPPattern failed");
    }
    return result;
}

int RegisterUDPRequestListener(std::vector<std::string> patterns,
                               boost::shared_ptr<UDPRequestListener> listener, int& id) {
    int result =
        CallBackHandler::GetInstance()->RegisterUDPPattern(std::move(patterns), listener, id);
    if (result != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "CallBackHandler:RegisterUDPPattern failed");
    }
    return result;
}

int UnRegisterRequestListener(const int& id) {
    // The id alone is passed on, without a protocol, so this one call serves both kinds of
    // registration.
    int result = CallBackHandler::GetInstance()->UnRegisterPattern(id);
    if (result != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "CallBackHandler:UnRegisterPattern failed");
    }
    return result;
}

// The pointer is handed on as received, with no copy and no null check here, and length goes along
// with it, unlike in the client-side senders below.
int SendResponsePacket(std::string* data, const int& length, void* session) {
    return ServerManager::GetInstance()->SendResponsePacket(data, length, session);
}

int SendSyncResponsePacket(const std::string& data, const int& length, void* session) {
    return ServerManager::GetInstance()->SendSyncResponsePacket(data, length, session);
}

int SendBinaryResponsePacket(char* data, const int& length, void* session) {
    return ServerManager::GetInstance()->SendBinaryResponsePacket(data, length, session);
}

// The length is ignored and the string goes on whole: 10 characters with a length of 4 are still
// passed as 10. The same holds for the UDP and TCP senders below.
int SendMulticastPacket(const std::string& group, const std::string& localIp,
                        const std::string& data, const int& /*length*/) {
    return ClientManager::GetInstance()->SendMulticastPacket(group, localIp, data);
}

int SendUDPPacket(const std::string& ip, const int& port, const std::string& data,
                  const int& /*length*/) {
    return ClientManager::GetInstance()->SendUnicastPacket(ip, port, data);
}

int SendTCPHTTPPacket(const std::string& ip, const int& port, const std::string& data,
                      const int& /*length*/, boost::shared_ptr<ResponseListener> listener,
                      int& sessionId) {
    return ClientManager::GetInstance()->SendTCPPacket(ip, port, data, listener, sessionId);
}

int SendTCPRequest(const boost::asio::ip::address_v4& ip, const int& port, const std::string& data,
                   const ClientManager::RequestLimits& limits, OutgoingSession::Completion done,
                   int& sessionId) {
    return ClientManager::GetInstance()->SendRequest(ip, port, data, limits, std::move(done),
                                                     sessionId);
}

int CancelTCPHTTPPacket(const int& sessionId) {
    return ClientManager::GetInstance()->CancelTcpPacket(sessionId);
}

int SendSyncTCPPacket(const std::string& ip, const int& port, const std::string& data,
                      const int& /*length*/, boost::shared_ptr<HTTPInfo>& response) {
    return ClientManager::GetInstance()->SendSyncTCPPacket(ip, port, data, response);
}

// The lock, condition variable and stop flag are passed by reference, so the check works with the
// caller's own objects. They and the target map must stay alive until the call returns.
int IsReachable(std::map<std::string, boost::shared_ptr<valid_address_info>>& targets,
                int timeoutSeconds, boost::unique_lock<boost::mutex>& lock,
                boost::condition_variable& wake, bool& stopRequested) {
    return ClientManager::GetInstance()->IsReachable(targets, timeoutSeconds, lock, wake,
                                                     stopRequested);
}

}  // namespace network_layer
}  // namespace vrx_upnp
