#include "streaming/StreamingAPI.h"

#include "streaming/StreamingManager.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::STREAMING;

namespace {

int InvalidParams() {
    VRX_LOG(STREAMING, LEVEL_E, "Invalid params.");
    return INVALID_PARAMS;
}

}  // namespace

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
    boost::shared_ptr<StreamingManager> manager = StreamingManager::Peek();
    if (!manager) {
        return STREAMING_SUCCESS;
    }
    if (manager->DeleteReference() != STREAMING_SUCCESS) {
        VRX_LOG(STREAMING, LEVEL_E, "Streaming manager termination failed.");
        return MANAGER_TERMINATE_FAILED;
    }
    StreamingManager::DestroyInstance();
    return STREAMING_SUCCESS;
}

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
    if (profile_id < 1) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        return MANAGER_NOT_INITIALIZED;
    }
    return manager->StopServers(profile_id);
}

stServer* GetConfiguredServers(int server_id) {
    if (server_id < 0) {
        return nullptr;
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    return manager ? manager->GetConfiguredServerList(server_id) : nullptr;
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

int GetRunningSessionInfo(stRunningSession** list) {
    if (list == nullptr) {
        return InvalidParams();
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::GetInstance();
    if (!manager) {
        VRX_LOG(STREAMING, LEVEL_E, "Streaming manager initialization failed.");
        return STREAMING_FAILURE;
    }
    return manager->GetRunningSessionInfo(list);
}

}  // namespace streaming
}  // namespace vrx_upnp
