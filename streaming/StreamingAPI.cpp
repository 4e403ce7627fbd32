/*
 * Checks the arguments of the exported streaming calls and hands them to the manager, which does
 * the work. A call first rejects what can be seen to be wrong without any lookup, then takes a
 * shared pointer to the manager and returns the manager's result. Because the checks come first, a
 * rejected call does not bring a manager into being. The shared pointer keeps the manager object
 * alive until the call returns, even if another thread drops the last reference meanwhile. The
 * blocking client calls go one step further: they look their session up and work on it directly.
 * No state is kept here between calls.
 */
#include "streaming/StreamingAPI.h"

#include "streaming/StreamingManager.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::STREAMING;

namespace {

// Logs and gives the result in one step, so that an argument check can end with a single return.
// The text is the same for all callers and does not say which argument failed.
int InvalidParams() {
    VRX_LOG(STREAMING, LEVEL_E, "Invalid params.");
    return INVALID_PARAMS;
}

}  // namespace

// GetInstance by itself does not count as a use of the manager. The reference added here does, so
// a success has to be paired with one TerminateStreamingManager.
int InitializeStreamingManager() {
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        VRX_LOG(STREAMING, LEVEL_E, "Streaming manager initialization failed.");
        return MANAGER_INIT_FAILED;
    }
    manager->AddReference();
    return STREAMING_SUCCESS;
}

int TerminateStreamingManager() {
    // Peek instead of GetInstance: ending a layer that is not running must not create a manager
    // just to destroy it. With none there, the call succeeds and a surplus terminate is harmless.
    boost::shared_ptr<StreamingManager> manager = StreamingManager::Peek();
    if (!manager) {
        return STREAMING_SUCCESS;
    }
    // A refusal has to return before DestroyInstance: on a worker thread the destruction would
    // make that thread join itself.
    if (manager->DeleteReference() != STREAMING_SUCCESS) {
        VRX_LOG(STREAMING, LEVEL_E, "Streaming manager termination failed.");
        return MANAGER_TERMINATE_FAILED;
    }
    // The local pointer still holds the manager here, so the object cannot vanish before this
    // function returns.
    StreamingManager::DestroyInstance();
    return STREAMING_SUCCESS;
}

// A null `ip` passes, since it selects the active interfaces, and so does port 0, which asks for
// an ephemeral port.
int StartServers(const ServerAppCallbacks* callbacks, const char* ip, int port, stServer** servers,
                 int* profile_id) {
    if (servers == nullptr || profile_id == nullptr || port < 0) {
        return InvalidParams();
    }
    if (!ValidateServerCallbacks(callbacks)) {
        return INVALID_PARAMS;
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->StartServers(callbacks, ip, port, servers, profile_id);
}

int StopServers(int profile_id) {
    // Rules out zero as well, unlike the checks of server and session ids, which start at 0. A
    // positive id that was never given out, say 50, passes and is left to the manager's lookup.
    if (profile_id < 1) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->StopServers(profile_id);
}

// Null stands for a negative id and for a missing manager alike, as there is no result code to
// tell them apart.
stServer* GetConfiguredServers(int server_id) {
    if (server_id < 0) {
        return nullptr;
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    return manager ? manager->GetConfiguredServerList(server_id) : nullptr;
}

int GetServerAddress(int server_id, std::string& ip, int& port) {
    if (server_id < 0) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->GetServerAddress(server_id, ip, port);
}

int GetStreamingServerPort(int profile_id, const char* ip, int* port) {
    if (port == nullptr || ip == nullptr || profile_id < 1) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->GetStreamingServerPort(profile_id, ip, port);
}

int StopServerTransfer(int server_id, int session_id) {
    if (server_id < 0 || session_id < 0) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->RemoveServerInstance(server_id, session_id);
}

int SendHTTPResponse(int server_id, int session_id, const ResHeaderInfo* header, bool last) {
    if (server_id < 0 || session_id < 0 || header == nullptr) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->SendResponse(server_id, session_id, header, last);
}

int SendHTTPPayload(int server_id, int session_id, void* data, unsigned int length, bool last) {
    // A null buffer is fine as long as the length is 0: (null, 0, last) can end a body without
    // further bytes, while (null, 5) is refused.
    if (server_id < 0 || session_id < 0 || (data == nullptr && length > 0)) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->SendPayload(server_id, session_id, data, length, last);
}

int GetSendRoom(int server_id, int session_id, unsigned int* bytes) {
    if (server_id < 0 || session_id < 0 || bytes == nullptr) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->GetSendRoom(server_id, session_id, *bytes);
}

int GetClientAddress(int server_id, int session_id, std::string& ip) {
    if (server_id < 0 || session_id < 0) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->GetClientAddress(server_id, session_id, ip);
}

int SendHTTPFilePayload(int server_id, int session_id, int fd, long long offset,
                        unsigned int length, bool last) {
    // Descriptor 0 is valid, so just negative ones are refused. A refusal here leaves `fd`
    // untouched and still the caller's.
    if (server_id < 0 || session_id < 0 || fd < 0 || offset < 0) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->SendFilePayload(server_id, session_id, fd, offset, length, last);
}

int NotifyWhenWritable(int server_id, int session_id) {
    if (server_id < 0 || session_id < 0) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->NotifyWhenWritable(server_id, session_id);
}

int GetSessionExecutor(int server_id, int session_id, boost::asio::any_io_executor* executor) {
    if (server_id < 0 || session_id < 0 || executor == nullptr) {
        return InvalidParams();
    }
    // Peek, as a manager created now could not hold the session asked for.
    boost::shared_ptr<StreamingManager> manager = StreamingManager::Peek();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    boost::shared_ptr<IncomingSession> session;
    // The server has to be found first because session ids repeat across servers: the second
    // session of server 1000 and the first of server 1001 are both 1002.
    boost::shared_ptr<TCPServer> server = manager->GetServer(server_id);
    if (!server) {
        return SERVER_NOT_FOUND;
    }
    // Fills `session`, whose reference keeps the session alive while its executor is copied out.
    if (!server->FindSession(session_id, session)) {
        return SESSION_NOT_FOUND;
    }
    *executor = session->GetExecutor();
    return STREAMING_SUCCESS;
}

int GetRunningSessionInfo(stRunningSession** list) {
    if (list == nullptr) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        VRX_LOG(STREAMING, LEVEL_E, "Streaming manager initialization failed.");
        // Differs from the other calls, which give MANAGER_NOT_INITIALIZED here.
        return STREAMING_FAILURE;
    }
    return manager->GetRunningSessionInfo(list);
}

int StartClient(const ClientAppCallbacks* callbacks, const char* ip, int port, int* client_id) {
    // A client needs an address to connect to, so a null `ip` is an error here, unlike in
    // StartServers.
    if (ip == nullptr || client_id == nullptr || port < 0) {
        return InvalidParams();
    }
    if (!ValidateClientCallbacks(callbacks)) {
        return INVALID_PARAMS;
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->StartClient(callbacks, ip, port, client_id);
}

int SendHTTPRequest(int client_id, const ReqHeaderInfo* header) {
    if (client_id < 0 || header == nullptr) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->SendRequest(client_id, header);
}

int StopClientTransfer(int client_id) {
    if (client_id < 0) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    // No outcome is looked at, so an id without a session gives 0 too, and stopping a session that
    // has just ended by itself is no error.
    manager->ClientSessionCompleted(client_id);
    return STREAMING_SUCCESS;
}

int StartSyncClient(int* client_id) {
    if (client_id == nullptr) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->StartSyncClient(client_id);
}

namespace {

// The blocking session `client_id`, or the result to return. The caller
// keeps `manager` for the length of its call: the session's socket belongs
// to the manager's I/O service, which must outlive it even when the last
// reference is dropped meanwhile on another thread.
int FindSyncClient(int client_id, boost::shared_ptr<StreamingManager>& manager,
                   boost::shared_ptr<OutgoingSyncSession>& session) {
    if (client_id < 0) {
        return InvalidParams();
    }
    // Stored in the caller's variable, not in a local one, so that the reference outlasts this
    // lookup.
    manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->GetSyncClientSessionInfo(client_id, session) ? STREAMING_SUCCESS
                                                                 : SESSION_NOT_FOUND;
}

}  // namespace

int ConnectSyncClient(int client_id, const char* ip, int port) {
    if (ip == nullptr || port < 0) {
        return InvalidParams();
    }
    // Declared before `session` on purpose: locals are destroyed in reverse order, so the
    // session's reference goes before the manager's. The other blocking calls keep the same order.
    boost::shared_ptr<StreamingManager> manager;
    boost::shared_ptr<OutgoingSyncSession> session;
    const int found = FindSyncClient(client_id, manager, session);
    // `session` may be null unless the lookup succeeded, so the result is tested before it is
    // used.
    return found != STREAMING_SUCCESS ? found : session->Connect(ip, port);
}

int SendSyncHTTPRequest(int client_id, const ReqHeaderInfo* header) {
    if (header == nullptr) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager;
    boost::shared_ptr<OutgoingSyncSession> session;
    const int found = FindSyncClient(client_id, manager, session);
    return found != STREAMING_SUCCESS ? found : session->Write(header);
}

int SendSyncHTTPPayload(int client_id, void* data, unsigned int length, bool last) {
    if (data == nullptr && length > 0) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager;
    boost::shared_ptr<OutgoingSyncSession> session;
    const int found = FindSyncClient(client_id, manager, session);
    return found != STREAMING_SUCCESS ? found : session->Write(data, length, last);
}

int ReadHTTPHeader(int client_id, ResHeaderInfo** header, void** body, unsigned int& length,
                   bool& complete) {
    // `length` and `complete` are references and need no null check. When this check or the lookup
    // fails, none of the four outputs has been written, so the caller must test the result first.
    if (header == nullptr || body == nullptr) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager;
    boost::shared_ptr<OutgoingSyncSession> session;
    const int found = FindSyncClient(client_id, manager, session);
    return found != STREAMING_SUCCESS ? found : session->ReadHeader(header, body, length, complete);
}

int ReadHTTPData(int client_id, void** body, unsigned int& length, bool& complete) {
    if (body == nullptr) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager;
    boost::shared_ptr<OutgoingSyncSession> session;
    const int found = FindSyncClient(client_id, manager, session);
    return found != STREAMING_SUCCESS ? found : session->ReadData(body, length, complete);
}

}  // namespace streaming
}  // namespace vrx_upnp
