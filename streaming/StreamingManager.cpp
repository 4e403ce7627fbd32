#include "streaming/StreamingManager.h"

#include <boost/make_shared.hpp>
#include <exception>
#include <utility>

#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingRecords.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace streaming {

using network_layer::NetInfo;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::STREAMING;

StreamingManager::StreamingManager() = default;

// Takes no lock, because no shared pointer to the instance is left by now. The threads are stopped
// first, since their handlers may still be using the servers and sessions dropped in the next two
// steps. After a full DeleteReference there is normally little left to do here.
StreamingManager::~StreamingManager() {
    StopStreamingThreads();
    configs_.clear();
    clients_.RemoveAll();
}

boost::shared_ptr<StreamingManager> StreamingManager::GetInstance() {
    boost::shared_ptr<StreamingManager> manager;
    try {
        manager = Instance::GetShared();
    } catch (const std::exception& e) {
        VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", e.what());
        // Still null here, as the assignment never happened; callers have to test for it.
        return manager;
    }
    // Registered once per instance, outside the singleton's lock: the
    // network layer may call back at once.
    std::call_once(manager->listener_once_, [&manager] {
        // Stays -1 unless the network layer supplies an id, and UnregisterListener takes a
        // negative id as nothing to undo. A failed registration is only logged: the lambda returns
        // normally, so call_once counts it as done and does not try again, and the instance goes
        // on without interface events.
        int id = -1;
        if (network_layer::RegisterNetworkEventListener(manager.get(), id) != 0) {
            VRX_LOG(STREAMING, LEVEL_D, "Register Network Event Listener failed.");
        }
        std::lock_guard<std::mutex> lock(manager->ref_mutex_);
        manager->listener_id_ = id;
    });
    return manager;
}

boost::shared_ptr<StreamingManager> StreamingManager::Peek() {
    return Instance::PeekShared();
}

// With no instance the count is logged as 0 and nothing happens. The count is read under
// ref_mutex_ in its own scope, so the mutex is free again before the instance may be destroyed.
void StreamingManager::DestroyInstance() {
    boost::shared_ptr<StreamingManager> current = Instance::PeekShared();
    int count = 0;
    if (current) {
        std::lock_guard<std::mutex> lock(current->ref_mutex_);
        count = current->ref_count_;
    }
    VRX_LOG(STREAMING, LEVEL_D, "StreamingManager::DestroyInstance Ref Count [%d]", count);
    if (!current || count > 0) {
        return;
    }
    // Dropped first so that `doomed` is this function's only hold on the instance.
    current.reset();
    boost::shared_ptr<StreamingManager> doomed = Instance::Release();
    // Normally done by the last DeleteReference; an instance that never had
    // a reference must not stay behind as a listener either.
    if (doomed) {
        doomed->UnregisterListener();
    }
    // Destroyed here unless a call in flight still holds it.
}

// Can be called repeatedly: the swap hands the id to one caller and leaves -1 for the next. With
// listener_id_ at 7, the first call unregisters 7 and a second finds -1 and does nothing.
// ref_mutex_ is released before the call into the network layer, so that layer is never entered
// with it held.
void StreamingManager::UnregisterListener() {
    int id = -1;
    {
        std::lock_guard<std::mutex> lock(ref_mutex_);
        std::swap(id, listener_id_);
    }
    if (id >= 0) {
        network_layer::UnRegisterEventListener(id);
    }
}

bool StreamingManager::OnWorkerThread() {
    return IoContextPool::OnWorkerThread();
}

void StreamingManager::AddReference() {
    std::lock_guard<std::mutex> lock(ref_mutex_);
    ++ref_count_;
}

// Tears the layer down when the count reaches 0 or less. After two AddReference calls the first
// DeleteReference leaves 1 and stops nothing, while the second leaves 0 and runs the teardown. On
// a worker thread the count is not even lowered, so the reference is still owed and must be
// dropped from another thread.
int StreamingManager::DeleteReference() {
    if (OnWorkerThread()) {
        // Stopping would join the calling thread itself.
        VRX_LOG(STREAMING, LEVEL_E, "Termination requested on a streaming worker thread!");
        return MANAGER_TERMINATE_FAILED;
    }
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(ref_mutex_);
        count = --ref_count_;
    }
    if (count <= 0) {
        VRX_LOG(STREAMING, LEVEL_I, "Stopping streaming threads");
        // No interface event may start servers or call the application
        // while, or after, everything is taken down.
        UnregisterListener();
        {
            // StartStreamingThreads holds the same mutex while it tests the flag and starts the
            // pool. A start racing with this either finishes first, and its threads are stopped
            // below, or sees the flag and fails.
            std::lock_guard<std::mutex> lock(threads_mutex_);
            terminating_ = true;
        }
        // The threads go before the servers and sessions, so that no handler runs on objects being
        // dropped. A failure is only logged and the teardown carries on.
        if (ConfigureStreamingThreads(0, false) != STREAMING_SUCCESS) {
            VRX_LOG(STREAMING, LEVEL_D, "Configure Server Threads failed.");
        }
        // The profiles are moved to a local list so that their servers are destroyed after
        // server_list_mutex_ is released, not while look-ups are shut out.
        std::list<ConfigPtr> configs;
        {
            std::lock_guard<std::shared_mutex> lock(server_list_mutex_);
            configs.swap(configs_);
        }
        configs.clear();
        clients_.RemoveAll();
    }
    VRX_LOG(STREAMING, LEVEL_D, "StreamingManager::DeleteReference Ref Count [%d]", count);
    return STREAMING_SUCCESS;
}

// `count` matters only for a start, where 0 or a negative number selects the default of 20.
// Callers in this class pass 0, so whoever starts the pool first with another count decides its
// size.
int StreamingManager::ConfigureStreamingThreads(const int& count, const bool& start) {
    if (start) {
        return StartStreamingThreads(count > 0 ? count : kDefaultStreamingThreads);
    }
    return StopStreamingThreads();
}

// A running pool is left as it is, whatever `count` says: asking for 5 threads while 20 run
// returns success and keeps the 20. Callers must not hold server_list_mutex_, since the two
// mutexes are never held together.
int StreamingManager::StartStreamingThreads(int count) {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    if (pool_.Running()) {
        return STREAMING_SUCCESS;
    }
    if (terminating_) {
        return STREAMING_FAILURE;
    }
    if (!pool_.Start(static_cast<std::size_t>(count))) {
        return STREAMING_FAILURE;
    }
    VRX_LOG(STREAMING, LEVEL_I, "Streaming threads initialized");
    return STREAMING_SUCCESS;
}

int StreamingManager::StopStreamingThreads() {
    // Stop refuses when called from one of the pool's own threads, which would have to wait for
    // itself.
    if (!pool_.Stop()) {
        VRX_LOG(STREAMING, LEVEL_E, "A streaming thread cannot join itself!");
        return STREAMING_FAILURE;
    }
    return STREAMING_SUCCESS;
}

// Needs server_list_mutex_ held exclusively by the caller, because it reads timeouts_ and the
// callers pass and advance next_server_id_ under it. It does not list the server or advance the
// id; both are left to the caller. A null return means failure, with the reason in `result`.
boost::shared_ptr<TCPServer> StreamingManager::StartServerLocked(
    const ServerAppCallbacks* callbacks, const std::string& ip, const std::string& interface_name,
    int port, int server_id, int& result) {
    boost::shared_ptr<TCPServer> server;
    try {
        server = boost::make_shared<TCPServer>(callbacks, ip, interface_name, port,
                                               pool_.Listening(), server_id, &pool_);
    } catch (const std::exception& e) {
        VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", e.what());
        result = STREAMING_FAILURE;
        return {};
    }
    // Set before Start, so that the very first accepted connection already gets these limits.
    server->SetSessionTimeouts(timeouts_);
    int bound = 0;
    result = server->Start(bound);
    if (result != STREAMING_SUCCESS) {
        // A start that failed part way is undone before the pointer is dropped.
        server->Stop();
        return {};
    }
    return server;
}

// With an address, one server is started and the profile exists only if that succeeds. With a null
// `ip`, the profile is kept and success returned even when no server could start, because
// interfaces that come up later are served from it. The first successful call with an address
// gives profile 100 and server 1000.
int StreamingManager::StartServers(const ServerAppCallbacks* callbacks, const char* ip, int port,
                                   stServer** servers, int* profile_id) {
    // Done before server_list_mutex_ is taken, as this locks threads_mutex_.
    if (ConfigureStreamingThreads(0, true) != STREAMING_SUCCESS) {
        VRX_LOG(STREAMING, LEVEL_D, "Configure Server Threads failed.");
        return STREAMING_FAILURE;
    }
    if (ip != nullptr) {
        VRX_LOG(STREAMING, LEVEL_S, "Got request to start on interface %s", ip);
        NetInfo info;
        if (network_layer::GetNetworkInterfaceByIP(ip, info) != 0) {
            VRX_LOG(STREAMING, LEVEL_S, "Network Info Not found for interface %s", ip);
            return NETWORK_INFO_NOT_FOUND;
        }
        // Held from the start of the server until it is listed. A look-up by id made for an early
        // connection waits here and then finds the server, rather than missing it.
        std::lock_guard<std::shared_mutex> lock(server_list_mutex_);
        int result = STREAMING_SUCCESS;
        boost::shared_ptr<TCPServer> server =
            StartServerLocked(callbacks, ip, info.name, port, next_server_id_, result);
        if (!server) {
            // Neither counter has moved, so the next attempt uses the same server id and profile
            // id.
            return SERVER_START_FAILED;
        }
        // The profile stores the interface's name, not the address given, so later interface
        // events are matched by name.
        ConfigPtr config = boost::make_shared<configuration_server_info>(
            next_profile_id_, info.name, port, callbacks);
        config->servers.push_back(server);
        configs_.push_back(config);
        VRX_LOG(STREAMING, LEVEL_S, "Server started on interface %s @759", info.name.c_str());
        AddServerInfo(server->GetServerId(), server->GetIP(), server->GetInterfaceName(),
                      server->GetPort(), servers);
        *profile_id = next_profile_id_;
        ++next_profile_id_;
        ++next_server_id_;
        return STREAMING_SUCCESS;
    }
    std::lock_guard<std::shared_mutex> lock(server_list_mutex_);
    ConfigPtr config = boost::make_shared<configuration_server_info>(
        next_profile_id_, kAllInterfaces, port, callbacks);
    configs_.push_back(config);
    *profile_id = next_profile_id_;
    ++next_profile_id_;
    CreateServerOnAllNWInterfaces(*config, servers);
    return STREAMING_SUCCESS;
}

// Called with server_list_mutex_ held exclusively. An interface whose server fails is skipped and
// its id goes to the next one: with three interfaces, next id 1000 and a failure on the second,
// the first gets 1000 and the third 1001.
void StreamingManager::CreateServerOnAllNWInterfaces(configuration_server_info& config,
                                                     stServer** servers) {
    std::vector<NetInfo> interfaces;
    network_layer::GetActiveSelectedNetworkInterfaces(&interfaces);
    for (const NetInfo& net : interfaces) {
        int result = STREAMING_SUCCESS;
        boost::shared_ptr<TCPServer> server = StartServerLocked(
            config.callbacks, net.ip, net.name, config.port, next_server_id_, result);
        if (!server) {
            continue;
        }
        AddServerInfo(server->GetServerId(), server->GetIP(), server->GetInterfaceName(),
                      server->GetPort(), servers);
        config.servers.push_back(server);
        ++next_server_id_;
    }
}

int StreamingManager::StopServers(int profile_id) {
    // Declared outside the locked block so that the profile, and with it the servers, is released
    // after the mutex. Handlers that need a look-up are then not held up by the shutdown. A server
    // still in use by another call lives until that call lets go.
    ConfigPtr removed;
    {
        std::lock_guard<std::shared_mutex> lock(server_list_mutex_);
        for (auto it = configs_.begin(); it != configs_.end(); ++it) {
            if ((*it)->profile_id == profile_id) {
                removed = *it;
                configs_.erase(it);
                // Needed because erase has invalidated the iterator; profile ids are unique, so
                // there is nothing more to find.
                break;
            }
        }
    }
    if (!removed) {
        VRX_LOG(STREAMING, LEVEL_S, "Server %d not found.", profile_id);
        return SERVER_NOT_FOUND;
    }
    return STREAMING_SUCCESS;  // `removed` stops its servers as it goes
}

stServer* StreamingManager::GetConfiguredServerList(int server_id) {
    boost::shared_ptr<TCPServer> server = GetServer(server_id);
    if (!server) {
        return nullptr;
    }
    stServer* list = nullptr;
    AddServerInfo(server->GetServerId(), server->GetIP(), server->GetInterfaceName(),
                  server->GetPort(), &list);
    return list;
}

int StreamingManager::GetServerAddress(int server_id, std::string& ip, int& port) {
    boost::shared_ptr<TCPServer> server = GetServer(server_id);
    if (!server) {
        return SERVER_NOT_FOUND;
    }
    ip = server->GetIP();
    port = server->GetPort();
    return STREAMING_SUCCESS;
}

// The address is compared as text, so it must be spelled as the server reports it. An unknown
// profile and a profile without a server on that address both give SERVER_NOT_FOUND, and `port` is
// then left untouched.
int StreamingManager::GetStreamingServerPort(int profile_id, const char* ip, int* port) {
    std::shared_lock<std::shared_mutex> lock(server_list_mutex_);
    for (const ConfigPtr& config : configs_) {
        if (config->profile_id != profile_id) {
            continue;
        }
        for (const boost::shared_ptr<TCPServer>& server : config->servers) {
            if (server->GetIP() == ip) {
                *port = server->GetPort();
                return STREAMING_SUCCESS;
            }
        }
        break;
    }
    return SERVER_NOT_FOUND;
}

// Searches all profiles, as server ids are unique across them. The shared pointer keeps the server
// alive after the lock is released, even if StopServers removes its profile meanwhile.
boost::shared_ptr<TCPServer> StreamingManager::GetServer(int server_id) {
    std::shared_lock<std::shared_mutex> lock(server_list_mutex_);
    for (const ConfigPtr& config : configs_) {
        for (const boost::shared_ptr<TCPServer>& server : config->servers) {
            if (server->GetServerId() == server_id) {
                return server;
            }
        }
    }
    return {};
}

int StreamingManager::SendResponse(int server_id, int session_id, const ResHeaderInfo* header,
                                   bool last) {
    boost::shared_ptr<TCPServer> server = GetServer(server_id);
    if (!server) {
        VRX_LOG(STREAMING, LEVEL_S, "Server %d not found.", server_id);
        return SERVER_NOT_FOUND;
    }
    return server->SendResponse(session_id, header, last);
}

// Serves both directions: kClientServerId in place of a server id means `session_id` is a client
// id, looked up in clients_. Any other value goes to a listening server.
int StreamingManager::SendPayload(int server_id, int session_id, void* data, unsigned int length,
                                  bool last) {
    if (server_id == kClientServerId) {
        boost::shared_ptr<OutgoingSession> client;
        if (!clients_.Find(session_id, client)) {
            VRX_LOG(STREAMING, LEVEL_S, "Session id %d not found.", session_id);
            return SESSION_NOT_FOUND;
        }
        return client->RegisterWrite(data, length, last);
    }
    boost::shared_ptr<TCPServer> server = GetServer(server_id);
    if (!server) {
        VRX_LOG(STREAMING, LEVEL_S, "Server not found with profile id %d.", server_id);
        return SERVER_NOT_FOUND;
    }
    return server->SendPayload(session_id, data, length, last);
}

// Ends one session only; the server itself stays listed and running.
int StreamingManager::RemoveServerInstance(int server_id, int session_id) {
    boost::shared_ptr<TCPServer> server = GetServer(server_id);
    if (!server) {
        VRX_LOG(STREAMING, LEVEL_S, "Server %d not found.", server_id);
        return SERVER_NOT_FOUND;
    }
    server->SessionCompleted(session_id);
    return STREAMING_SUCCESS;
}

bool StreamingManager::GetSessionInfo(int server_id, int session_id,
                                      boost::shared_ptr<IncomingSession>& session) {
    boost::shared_ptr<TCPServer> server = GetServer(server_id);
    if (!server) {
        VRX_LOG(STREAMING, LEVEL_E, "Server not found in the list.");
        return false;
    }
    if (!server->FindSession(session_id, session)) {
        VRX_LOG(STREAMING, LEVEL_E, "Session not found on the server.");
        return false;
    }
    return true;
}

// The client table and then each server add to the same list. The first of them to report an error
// ends the walk. The list lock stays held while servers are asked, which fits the order of this
// lock before a server's own.
int StreamingManager::GetRunningSessionInfo(stRunningSession** list) {
    *list = nullptr;
    if (clients_.AppendRunning(list) != 0) {
        return STREAMING_FAILURE;
    }
    std::shared_lock<std::shared_mutex> lock(server_list_mutex_);
    for (const ConfigPtr& config : configs_) {
        for (const boost::shared_ptr<TCPServer>& server : config->servers) {
            if (server->GetAllConnectedDeviceInfo(list) != 0) {
                return STREAMING_FAILURE;
            }
        }
    }
    return STREAMING_SUCCESS;
}

void StreamingManager::OnNetworkChanged(std::string& interface_name,
                                        network_layer::NicEvent event) {
    VRX_LOG(STREAMING, LEVEL_S, "NW event arrived for interface name %s", interface_name.c_str());
    switch (event) {
        case network_layer::NIC_REMOVED:
            // Removal works by name alone, as an interface that is gone may no longer be found by
            // a look-up.
            StopStreamingServers(interface_name);
            break;
        case network_layer::NIC_ADDED:
        case network_layer::NIC_IPCHANGED: {
            NetInfo info;
            if (network_layer::GetNetworkInterface(interface_name, info) != 0) {
                VRX_LOG(STREAMING, LEVEL_S, "Network Info Not found for interface %s",
                        interface_name.c_str());
                break;
            }
            ConfigureStreamingServers(info.ip);
            break;
        }
        default:
            break;
    }
}

// Reads the profile's server list, so the caller must hold server_list_mutex_.
bool StreamingManager::IsServerRunning(const configuration_server_info& config,
                                       const std::string& interface_name) {
    for (const boost::shared_ptr<TCPServer>& server : config.servers) {
        if (server->GetInterfaceName() == interface_name) {
            return true;
        }
    }
    return false;
}

void StreamingManager::ConfigureStreamingServers(const std::string& ip) {
    NetInfo info;
    if (network_layer::GetNetworkInterfaceByIP(ip, info) != 0) {
        VRX_LOG(STREAMING, LEVEL_S, "Network Info Not found for interface %s", ip.c_str());
        return;
    }
    std::vector<ServerEvent> events;
    {
        std::lock_guard<std::shared_mutex> lock(server_list_mutex_);
        for (const ConfigPtr& config : configs_) {
            // A profile tied to "wlan0" ignores an event for "eth0", while one made for all
            // interfaces accepts both. The running check keeps a repeated event from starting a
            // second server on the same interface, and callbacks must exist because the event
            // below copies them.
            if ((config->interface != kAllInterfaces && config->interface != info.name) ||
                IsServerRunning(*config, info.name) || config->callbacks == nullptr) {
                continue;
            }
            // The id is used up whatever the outcome.
            const int server_id = next_server_id_++;
            int result = STREAMING_SUCCESS;
            boost::shared_ptr<TCPServer> server = StartServerLocked(
                config->callbacks, info.ip, info.name, config->port, server_id, result);
            if (!server) {
                // Not kept and not announced: a server that does not listen
                // must not look like one that does.
                VRX_LOG(STREAMING, LEVEL_E, "Not able to start TCP server!");
                VRX_LOG(STREAMING, LEVEL_S, "Not able to start TCP on interface %s",
                        info.name.c_str());
                continue;
            }
            config->servers.push_back(server);
            // The callbacks are copied by value under the lock, so delivery does not depend on the
            // profile still existing.
            events.push_back({*config->callbacks, server_id, NETWORK_ENABLED});
        }
    }
    // Runs after the lock is released: the application may call back into the manager, for
    // instance StopServers, which takes the same non-recursive mutex and would otherwise deadlock.
    // The new servers are already listed by then.
    Deliver(events);
}

// The profiles stay listed even when their last server goes, so ConfigureStreamingServers can
// start servers for them again when the interface returns.
void StreamingManager::StopStreamingServers(const std::string& interface_name) {
    std::vector<ServerEvent> events;
    std::vector<boost::shared_ptr<TCPServer>> stopped;
    {
        std::lock_guard<std::shared_mutex> lock(server_list_mutex_);
        for (const ConfigPtr& config : configs_) {
            for (auto it = config->servers.begin(); it != config->servers.end();) {
                if ((*it)->GetInterfaceName() != interface_name) {
                    ++it;
                    continue;
                }
                VRX_LOG(STREAMING, LEVEL_I, "Sending Network Notification to profile");
                if (config->callbacks != nullptr) {
                    events.push_back({*config->callbacks, (*it)->GetServerId(), NETWORK_DISABLED});
                }
                stopped.push_back(*it);
                // erase returns the next element, so the iterator is advanced only for servers
                // that are kept.
                it = config->servers.erase(it);
            }
        }
    }
    // `stopped` keeps the servers alive after they leave their profiles, so they can be stopped
    // without the list lock. This comes before Deliver, so the application hears NETWORK_DISABLED
    // once the server is already down.
    for (const boost::shared_ptr<TCPServer>& server : stopped) {
        server->Stop();
    }
    Deliver(events);
}

void StreamingManager::Deliver(const std::vector<ServerEvent>& events) {
    for (const ServerEvent& e : events) {
        e.callbacks.exception_callback(e.server_id, 0, e.code);
    }
}

void StreamingManager::SetHeadTimeout(std::chrono::milliseconds timeout) {
    // StartServerLocked reads timeouts_ under this same mutex.
    std::lock_guard<std::shared_mutex> lock(server_list_mutex_);
    timeouts_.head = timeout;
}

void StreamingManager::SetBodyIdleTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard<std::shared_mutex> lock(server_list_mutex_);
    timeouts_.body_idle = timeout;
}

// On success `session` shares ownership, so callers use it after every look-up lock is released
// and a session removed meanwhile stays valid for them.
int StreamingManager::FindIncomingSession(int server_id, int session_id,
                                          boost::shared_ptr<IncomingSession>& session) {
    boost::shared_ptr<TCPServer> server = GetServer(server_id);
    if (!server) {
        VRX_LOG(STREAMING, LEVEL_S, "Server %d not found.", server_id);
        return SERVER_NOT_FOUND;
    }
    if (!server->FindSession(session_id, session)) {
        VRX_LOG(STREAMING, LEVEL_S, "session not found with id %d", session_id);
        return SESSION_NOT_FOUND;
    }
    return STREAMING_SUCCESS;
}

int StreamingManager::GetSendRoom(int server_id, int session_id, unsigned int& bytes) {
    // Cleared first so that a failed look-up reports no room instead of a stale number.
    bytes = 0;
    boost::shared_ptr<IncomingSession> session;
    const int result = FindIncomingSession(server_id, session_id, session);
    if (result == STREAMING_SUCCESS) {
        bytes = session->GetSendRoom();
    }
    return result;
}

int StreamingManager::SendFilePayload(int server_id, int session_id, int fd, long long offset,
                                      unsigned int length, bool last) {
    boost::shared_ptr<IncomingSession> session;
    const int result = FindIncomingSession(server_id, session_id, session);
    return result == STREAMING_SUCCESS ? session->RegisterFileWrite(fd, offset, length, last)
                                       : result;
}

int StreamingManager::NotifyWhenWritable(int server_id, int session_id) {
    boost::shared_ptr<IncomingSession> session;
    const int result = FindIncomingSession(server_id, session_id, session);
    return result == STREAMING_SUCCESS ? session->NotifyWhenWritable() : result;
}

int StreamingManager::GetClientAddress(int server_id, int session_id, std::string& ip) {
    boost::shared_ptr<IncomingSession> session;
    const int result = FindIncomingSession(server_id, session_id, session);
    if (result != STREAMING_SUCCESS) {
        return result;
    }
    // Set when the connection was accepted, before the session was entered.
    boost::system::error_code ec;
    ip = session->Peer().address().to_string(ec);
    return ec ? STREAMING_FAILURE : STREAMING_SUCCESS;
}

// `client_id` is written only once the session object exists. If Connect then fails the id is
// already set but no longer listed, so callers must go by the return value.
int StreamingManager::StartClient(const ClientAppCallbacks* callbacks, const char* ip, int port,
                                  int* client_id) {
    if (ConfigureStreamingThreads(0, true) != STREAMING_SUCCESS) {
        VRX_LOG(STREAMING, LEVEL_D, "Configure Server Threads failed.");
        return STREAMING_FAILURE;
    }
    std::chrono::milliseconds idle{};
    {
        std::shared_lock<std::shared_mutex> lock(server_list_mutex_);
        // Copied out so that the lock is not held during the creation and the connect.
        idle = client_idle_timeout_;
    }
    const int id = clients_.NextClientId();
    if (id < 0) {
        VRX_LOG(STREAMING, LEVEL_E, "No free client id!");
        return STREAMING_FAILURE;
    }
    boost::shared_ptr<OutgoingSession> session;
    try {
        session = boost::make_shared<OutgoingSession>(pool_.Clients(), callbacks, id, idle);
    } catch (const std::exception& e) {
        VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", e.what());
        return ALLOC_FAILED;
    }
    *client_id = id;
    // Listed before Connect, so that a completion on a worker thread finds the session even if it
    // arrives before Connect returns.
    clients_.Insert(id, session);
    const int result = session->Connect(ip, port);
    if (result != STREAMING_SUCCESS) {
        VRX_LOG(STREAMING, LEVEL_S, "Unable to connect to the server %s", ip);
        // Nothing will ever complete on it: it must not stay listed.
        clients_.Remove(id);
    }
    return result;
}

int StreamingManager::SendRequest(int client_id, const ReqHeaderInfo* header) {
    boost::shared_ptr<OutgoingSession> session;
    if (!clients_.Find(client_id, session)) {
        VRX_LOG(STREAMING, LEVEL_S, "Session not found for client id %d.", client_id);
        return SESSION_NOT_FOUND;
    }
    // The same value that SendPayload tests to route data to clients_. It is set before the write
    // is registered, so it is in place when the request is processed.
    session->SetClientHandlerId(kClientServerId);
    return session->RegisterWrite(header);
}

// An id that is no longer listed is only logged, so a late or repeated completion does no damage.
void StreamingManager::ClientSessionCompleted(int client_id) {
    VRX_LOG(STREAMING, LEVEL_S, "ClientSessionCompleted client id [%d]", client_id);
    if (!clients_.Remove(client_id)) {
        VRX_LOG(STREAMING, LEVEL_E, "No client found!!");
    }
}

bool StreamingManager::GetClientSessionInfo(int client_id,
                                            boost::shared_ptr<OutgoingSession>& session) {
    if (!clients_.Find(client_id, session)) {
        VRX_LOG(STREAMING, LEVEL_E, "Client Session not found in the list.");
        return false;
    }
    return true;
}

// Only creates and lists the session; it takes no address and connects nothing. The session is
// fetched later by its id through GetSyncClientSessionInfo.
int StreamingManager::StartSyncClient(int* client_id) {
    // The connect of a blocking session runs on the worker threads.
    if (ConfigureStreamingThreads(0, true) != STREAMING_SUCCESS) {
        VRX_LOG(STREAMING, LEVEL_D, "Configure Server Threads failed.");
        return STREAMING_FAILURE;
    }
    std::chrono::milliseconds idle{};
    std::chrono::milliseconds connect_wait{};
    {
        std::shared_lock<std::shared_mutex> lock(server_list_mutex_);
        idle = client_idle_timeout_;
        connect_wait = client_connect_wait_;
    }
    const int id = clients_.NextClientId();
    if (id < 0) {
        VRX_LOG(STREAMING, LEVEL_E, "No free client id!");
        return STREAMING_FAILURE;
    }
    // Covers the insertion as well as the construction: an exception from either gives
    // ALLOC_FAILED and leaves `client_id` unwritten.
    try {
        clients_.InsertSync(
            id, boost::make_shared<OutgoingSyncSession>(pool_.Clients(), id, idle, connect_wait));
    } catch (const std::exception& e) {
        VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", e.what());
        return ALLOC_FAILED;
    }
    *client_id = id;
    return STREAMING_SUCCESS;
}

bool StreamingManager::GetSyncClientSessionInfo(int client_id,
                                                boost::shared_ptr<OutgoingSyncSession>& session) {
    if (!clients_.FindSync(client_id, session)) {
        VRX_LOG(STREAMING, LEVEL_E, "Client Session not found in the sync client list.");
        return false;
    }
    return true;
}

void StreamingManager::SetClientTimeouts(std::chrono::milliseconds idle,
                                         std::chrono::milliseconds connect_wait) {
    // Both values change under one exclusive lock, so StartSyncClient never reads a new idle limit
    // together with an old connect wait.
    std::lock_guard<std::shared_mutex> lock(server_list_mutex_);
    client_idle_timeout_ = idle;
    client_connect_wait_ = connect_wait;
}

}  // namespace streaming
}  // namespace vrx_upnp
