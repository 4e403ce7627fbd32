#include "dms_streaming/StreamingServer.h"

#include <new>
#include <utility>

#include "dms_streaming/HttpPostServerSession.h"
#include "dms_streaming/IdleSweep.h"
#include "dms_streaming/RequestDispatch.h"
#include "dms_streaming/RvfSettings.h"
#include "dms_streaming/ServiceTables.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingAPI.h"
#include "streaming/StreamingRecords.h"
#include "utils/Log.h"
#include "utils/Singleton.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace streaming = vrx_upnp::streaming;
namespace network_layer = vrx_upnp::network_layer;
using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_S;

namespace {

using Instance = vrx_upnp::utils::Singleton<StreamingServer>;

// Uploads of unknown length are reported at the end only below this size;
// larger ones have had progress callbacks already.
constexpr long long kSmallUploadBytes = 999999;

// The entries are positional, so their order must follow the fields of ServerAppCallbacks.
// StartServers gets the address of this table, which stays valid because the table has static
// storage.
const streaming::ServerAppCallbacks kCallbacks = {
    &StreamingServer::NotificationCallback, &StreamingServer::ExceptionNotificationCallback,
    &StreamingServer::HTTPRequestReceived,  &StreamingServer::PayloadReceived,
    &StreamingServer::PayloadSent,
};

}  // namespace

// The first call builds the tables, and the language guarantees a single construction even when
// several threads arrive together. Later access is guarded by the tables' own locks, not here.
ServiceTables& StreamingServer::State() {
    // Destroyed at exit after every user of it: sessions still registered
    // then release their upload target in the content table.
    static ServiceTables tables;
    return tables;
}

// Neither header nor body is released here; both go on to RequestDispatch, whereas PayloadReceived
// frees its piece itself.
void StreamingServer::HTTPRequestReceived(int server_id, int session_id,
                                          streaming::ReqHeaderInfo* header, void* body,
                                          unsigned int body_length, bool last) {
    RequestDispatch::Dispatch(server_id, session_id, header, body, body_length, last);
}

// With no interface at all, the RVF item is not registered and the live slot is not reset.
// ClearServerInfo empties the content table, so the item comes back when the next instance is
// constructed.
StreamingServer::StreamingServer() : config_handle_(0) {
    std::vector<network_layer::NetInfo> interfaces;
    network_layer::GetNetworkInterfaces(&interfaces);
    // Selection has to come before StartStreamingServer, which opens servers on selected
    // interfaces.
    for (const network_layer::NetInfo& nic : interfaces) {
        network_layer::ConfigureNetworkInterface(nic.name, true);
    }
    if (!interfaces.empty()) {
        RegisterRvfItem();
        State().live.Reset();
    }
}

// Only std::bad_alloc becomes null; any other exception leaving Instance::Get reaches the caller.
StreamingServer* StreamingServer::GetInstance() {
    try {
        return Instance::Get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The tables are static and outlive the instance, so they are emptied explicitly; otherwise the
// next instance would start with the old sessions and content. Servers are not stopped here, and
// StopStreamingServer needs the handle kept in the instance, so it belongs before this call.
void StreamingServer::DestroyInstance() {
    if (Instance::Peek() == nullptr) {
        return;
    }
    ClearServerInfo();
    Instance::Destroy();
}

void StreamingServer::ClearServerInfo() {
    // Endings already due run first, against the tables they knew.
    State().idle.Shutdown();
    State().content.Clear();
    // The registry gives up its sessions in one step and they are finished afterwards, so a
    // callback arriving in between finds none. The host's listener is cleared after DropSessions
    // because Finish may still report a completed upload to it.
    std::vector<SessionPtr> sessions = State().registry.Clear();
    State().live.Shutdown();
    DropSessions(sessions, SessionEnd::kStopped);
    State().host.Clear();
    // Nothing of ours is watched any more: no thread is left behind (and
    // an ending that came due meanwhile finds no session).
    IdleSweep::Instance().Stop();
    State().idle.Shutdown();
}

// Puts the live recording into the content table, where GetContentInfo finds it under kRvfUri like
// any other item. The entry handed back is not needed here.
void StreamingServer::RegisterRvfItem() {
    FileInfo info;
    info.file_path = GetRvfFilePath();
    info.mime_type = kRvfMimeType;
    info.protocol_info = kRvfProtocolInfo;
    ContentInfoPtr entry;
    State().content.Add(info, kRvfUri, entry);
}

// Any failure code of the streaming layer is logged as a failed start and returned as 1. The
// server list is given back on both paths, since it belongs to the streaming layer's allocator.
int StreamingServer::StartStreamingServer(int const& port) {
    streaming::stServer* servers = nullptr;
    int result = streaming::StartServers(&kCallbacks, nullptr, port, &servers, &config_handle_);
    if (result != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Start streaming server is failed!");
        streaming::FreeServerInfoList(servers);
        return 1;
    }
    // StopStreamingServerSession answers 1010 for an id that is not registered here. Servers that
    // come up later are added by the NETWORK_ENABLED notice.
    for (streaming::stServer* s = servers; s != nullptr; s = s->next) {
        VRX_LOG(ADAPTATION, LEVEL_S, "Start streaming server :  id: %d", s->server_id);
        State().registry.AddServer(s->server_id);
    }
    streaming::FreeServerInfoList(servers);
    return 0;
}

int StreamingServer::StopStreamingServer() {
    int result = streaming::StopServers(config_handle_);
    // A closing notice still pending belongs to the stopped run.
    State().live.Reset();
    // A failed stop returns before DropServers, so this call leaves servers and sessions
    // registered; the live slot has been reset either way.
    if (result != 0) {
        return result;
    }
    std::vector<SessionPtr> dropped = State().registry.DropServers();
    // With kStopped, an upload that is complete is still reported as completed, while an
    // unfinished one ends without a failure notice.
    DropSessions(dropped, SessionEnd::kStopped);
    return 0;
}

// Asks about the configuration behind config_handle_, which is still 0 until StartStreamingServer
// has run.
int StreamingServer::GetStreamingPort(std::string const& ip, int& port) {
    return streaming::GetStreamingServerPort(config_handle_, ip.c_str(), &port);
}

void StreamingServer::SetRequestReceivedListener(HTTPRequestListener* listener) {
    State().host.Set(listener);
}

void StreamingServer::SetRequestReceivedListener(boost::shared_ptr<HTTPRequestListener> listener) {
    State().host.Set(std::move(listener));
}

void StreamingServer::SetRvfSessionListener(RvfSessionListener* listener) {
    State().live.SetListener(listener);
}

bool StreamingServer::RvfSessionExists() {
    return State().live.Exists();
}

void StreamingServer::OnStartRecording() {
    State().live.OnStartRecording();
}

void StreamingServer::OnStopRecording() {
    State().live.OnStopRecording();
}

int StreamingServer::RegisterUri(std::string const& uri, std::string const& location,
                                 long long const& size) {
    return State().content.AnnounceUpload(uri, location, size);
}

SessionControl StreamingServer::ControlFor(int server_id, int session_id) {
    SessionControl control;
    control.server_id = server_id;
    control.session_id = session_id;
    control.end_session = [server_id, session_id] {
        RemoveSession(server_id, session_id, SessionEnd::kResponseDone);
    };
    control.expire_session = [server_id, session_id] {
        State().idle.Post(
            [server_id, session_id] { RemoveSession(server_id, session_id, SessionEnd::kIdle); });
    };
    control.executor = [server_id, session_id] {
        boost::asio::any_io_executor executor;
        if (streaming::GetSessionExecutor(server_id, session_id, &executor) != 0) {
            return boost::asio::any_io_executor();
        }
        return executor;
    };
    control.resume_session = [server_id, session_id] {
        SessionPtr session;
        if (State().registry.Find(server_id, session_id, session) && !session->SendResponse()) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Send response failed!");
        }
    };
    return control;
}

bool StreamingServer::RemoveSession(int server_id, int session_id, SessionEnd why) {
    if (why == SessionEnd::kIdle) {
        // Closed first: a piece still being written may be the session's
        // own buffer, released with the session.
        streaming::StopServerTransfer(server_id, session_id);
    }
    SessionPtr removed;
    // Take finds and removes in one step. When two endings race for a session, one gets it and the
    // other returns false here, so Finish runs once.
    if (!State().registry.Take(server_id, session_id, removed)) {
        return false;
    }
    Finish(removed, why);
    return true;
}

// Finish resets each pointer, so the vector keeps its size but holds nulls afterwards.
void StreamingServer::DropSessions(std::vector<SessionPtr>& removed, SessionEnd why) {
    for (SessionPtr& session : removed) {
        Finish(session, why);
    }
}

// Needs a session already out of the registry. For example, an upload cut off halfway with
// kClientGone is reported as Failed; with kStopped the host hears nothing; if the last piece had
// been stored, either reason gives Completed.
void StreamingServer::Finish(SessionPtr& removed, SessionEnd why) {
    // Without this the live slot would stay taken for good.
    State().live.Release(removed);
    // Null for a session that is not an upload, so a download ends without any notice to the host.
    HttpPostServerSession* upload = HttpPostServerSession::Of(removed.get());
    if (upload != nullptr) {
        // Told from the session's state rather than from `why`: whichever
        // ending takes the session first (its last piece, a stop), the host
        // hears the true outcome once. A stop reports no failure.
        const bool stop = why == SessionEnd::kStopped || why == SessionEnd::kServerDropped;
        std::string uri;
        std::string location;
        upload->GetUriLocation(uri, location);
        if (upload->IsCompleted()) {
            State().host.Completed(uri, location);
        } else if (!stop) {
            // Tell the host first: the 500 that StopTransfer writes fails
            // on a dead socket.
            State().host.Failed(uri, location);
            if (upload->IsReceiving()) {
                upload->StopTransfer(kTransferAborted);
            }
        }
    }
    // Gives up this reference only. A callback still running with its own SessionPtr keeps the
    // object until it returns.
    removed.reset();
}

// Passes one body piece to its session, then reports progress or ends the upload. The piece is
// owned here and must be freed on every path, including the one where the session has already
// ended; with length 0 nothing is freed.
void StreamingServer::PayloadReceived(int server_id, int session_id, void* data,
                                      unsigned int length, bool last) {
    SessionPtr session;
    if (!State().registry.Find(server_id, session_id, session)) {
        if (length != 0) {
            streaming::Free(data);
        }
        return;
    }
    // HandlePayload does not take the buffer over, so it is freed right after the call and ahead
    // of the returns below. The session must not keep a pointer into it.
    bool ok = session->HandlePayload(data, length, last);
    if (length != 0) {
        streaming::Free(data);
    }
    if (HttpPostServerSession::Of(session.get()) == nullptr) {
        // The body of a download: no upload progress, no end to report.
        return;
    }
    if (!ok) {
        VRX_LOG(ADAPTATION, LEVEL_E, "HandlePayload failed!");
        // Finish turns kBodyFailed into a Failed notice, so none is sent from here.
        RemoveSession(server_id, session_id, SessionEnd::kBodyFailed);
        return;
    }
    std::string uri;
    std::string location;
    long long received = 0;
    long long total = 0;
    bool notify = false;
    session->GetUriLocation(uri, location);
    session->GetReceivedFileSize(received, total, notify);
    if (last) {
        // A total below 1 means the length was not known. With total 0, an upload of 5000 bytes is
        // reported as 5000 of 5000, while one of 1000000 bytes gets no final progress call. With a
        // known total the last piece brings only the completion, even if `notify` is set.
        if (total < 1 && received <= kSmallUploadBytes) {
            State().host.Progress(uri, location, received, received);
        }
        // The 200 has been handed over; the host hears of the completion
        // from the removal.
        RemoveSession(server_id, session_id, SessionEnd::kUploadDone);
    } else if (notify) {
        State().host.Progress(uri, location, received, total);
    } else {
        VRX_LOG(ADAPTATION, LEVEL_D,
                "Receive Progress, but Skip notify, received_size = [%lld] total_size = [%lld]",
                received, total);
    }
}

// Keeps an answer moving: the notice for one piece makes the session hand over the next. The count
// must be passed on before SendResponse, which continues from it. A notice for a session that has
// ended is dropped.
void StreamingServer::PayloadSent(int server_id, int session_id, unsigned int sent) {
    SessionPtr session;
    if (!State().registry.Find(server_id, session_id, session)) {
        return;
    }
    session->OnPayloadSent(sent);
    // A failure is only logged here; taking the session out is left to its end_session callback.
    if (!session->SendResponse()) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Send response failed!");
    }
}

// No session is created for a new connection; that waits for HTTPRequestReceived.
void StreamingServer::NotificationCallback(int server_id, int session_id,
                                           streaming::errorcodes /*code*/) {
    VRX_LOG(ADAPTATION, LEVEL_S, "Connection established for server_id = %d, session_id = %d\n",
            server_id, session_id);
}

void StreamingServer::ExceptionNotificationCallback(int server_id, int session_id,
                                                    streaming::HTTPException exception) {
    VRX_LOG(ADAPTATION, LEVEL_E, "StreamingServer::ExceptionNotificationCallback");
    // NETWORK_DISABLED, SOCKET_CLOSED and NETWORK_ENABLED change the registry. SEND_FAILED,
    // TIMEOUT and NETWORK_CHANGED are just logged and leave the session registered.
    switch (exception) {
        case streaming::NETWORK_DISABLED: {
            VRX_LOG(ADAPTATION, LEVEL_S, "NETWORK_DISABLED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            // The server goes together with all its sessions, and session_id serves for the log
            // alone. Finish treats kServerDropped as a stop, so unfinished uploads end without a
            // failure notice.
            std::vector<SessionPtr> dropped = State().registry.DropServer(server_id);
            DropSessions(dropped, SessionEnd::kServerDropped);
            break;
        }
        case streaming::SEND_FAILED:
            VRX_LOG(ADAPTATION, LEVEL_S, "SEND_FAILED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            break;
        case streaming::RECEIVE_FAILED: {
            VRX_LOG(ADAPTATION, LEVEL_S, "RECEIVE_FAILED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            SendFileReceiveFailed(server_id, session_id);
            break;
        }
        case streaming::TIMEOUT:
            VRX_LOG(ADAPTATION, LEVEL_S, "TIMEOUT For server_id = %d, session_id = %d\n", server_id,
                    session_id);
            break;
        case streaming::SOCKET_CLOSED:
            VRX_LOG(ADAPTATION, LEVEL_S, "SOCKET_CLOSED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            // An upload cut off before its end would otherwise never be
            // reported to the host.
            RemoveSession(server_id, session_id, SessionEnd::kClientGone);
            break;
        case streaming::NETWORK_CHANGED:
            VRX_LOG(ADAPTATION, LEVEL_S, "NETWORK_CHANGED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            break;
        case streaming::NETWORK_ENABLED:
            VRX_LOG(ADAPTATION, LEVEL_S, "NETWORK_ENABLED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            // The counterpart of DropServer above: without it HasServer would not know the
            // returning server.
            State().registry.AddServer(server_id);
            break;
        default:
            VRX_LOG(ADAPTATION, LEVEL_S, "N.A. For server_id = %d, session_id = %d\n", server_id,
                    session_id);
            break;
    }
}

// A snapshot: the session may end on another thread right after the answer.
bool StreamingServer::SessionExists(int const& server_id, int const& session_id) {
    SessionPtr session;
    return State().registry.Find(server_id, session_id, session);
}

// The server check and the removal are separate steps, so a session that ends in between gives
// 1011. Finish does not count kResponseDone as a stop, so ending an unfinished upload this way
// reports it as failed.
int StreamingServer::StopStreamingServerSession(int const& server_id, int const& session_id) {
    if (!State().registry.HasServer(server_id)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Server not found");
        return 1010;
    }
    return RemoveSession(server_id, session_id, SessionEnd::kResponseDone) ? 0 : 1011;
}

void StreamingServer::SendErrorResponse(int const& status, int const& server_id,
                                        int const& session_id, char const* allow) {
    RequestDispatch::SendErrorResponse(status, server_id, session_id, allow);
}

bool StreamingServer::GetPath(char* uri, std::string& path) {
    return RequestDispatch::GetPath(uri, path);
}

bool StreamingServer::GetContentInfo(std::string const& path, ContentInfoPtr& out) {
    return State().content.Find(path, out);
}

bool StreamingServer::AddContentInfo(FileInfo const& file_info, std::string const& path,
                                     ContentInfoPtr& out) {
    return State().content.Add(file_info, path, out);
}

void StreamingServer::SendFileReceiveFailed(int server_id, int session_id) {
    SessionPtr session;
    if (State().registry.Find(server_id, session_id, session)) {
        std::string uri;
        std::string location;
        session->GetUriLocation(uri, location);
        State().host.Failed(uri, location);
    }
}

// A session already removed but still held by a running callback is not counted.
size_t StreamingServer::SessionCount() {
    return State().registry.Count();
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
