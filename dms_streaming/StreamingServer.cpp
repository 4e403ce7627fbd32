#include "dms_streaming/StreamingServer.h"

#include "dms_streaming/RvfSettings.h"

#include <boost/thread/thread.hpp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dms_streaming/ContentPath.h"
#include "dms_streaming/GetServerSession.h"
#include "dms_streaming/HttpPostServerSession.h"
#include "network_layer/NetworkInterfaceApi.h"
#include "streaming/StreamingAPI.h"
#include "streaming/StreamingRecords.h"
#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace streaming = vrx_upnp::streaming;
namespace network_layer = vrx_upnp::network_layer;
using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;

std::map<int, boost::shared_ptr<StreamingServer::SessionMap>> StreamingServer::active_server_map_;
std::map<std::string, ContentInfoPtr> StreamingServer::content_map_;
std::map<std::string, ContentInfoPtr> StreamingServer::upload_map_;
std::set<std::string> StreamingServer::uploads_running_;
size_t StreamingServer::reserved_sessions_ = 0;
std::list<int> StreamingServer::server_id_list;
StreamingServer::SessionPtr StreamingServer::rvf_session_ptr;
bool StreamingServer::rvf_session_exists = false;
unsigned StreamingServer::rvf_run_ = 0;
RvfSessionListener* StreamingServer::rvf_listener_ = nullptr;
std::atomic<HTTPRequestListener*> StreamingServer::request_listener_{nullptr};
boost::shared_mutex StreamingServer::request_listener_mutex_;
StreamingServer* StreamingServer::instance_ = nullptr;
boost::mutex StreamingServer::map_mutex_;
boost::mutex StreamingServer::rvf_session_mutex_;
boost::recursive_mutex StreamingServer::rvf_notice_mutex_;
boost::mutex StreamingServer::singleton_mutex_;

namespace {

constexpr unsigned int kRvfClosedNoticeDelayMs = 2000;
constexpr const char* kUploadMimeType = "unknown";
constexpr const char* kUploadProtocolInfo = "http:";
constexpr const char* kSubtitleMimeType = "text/plain";
// Uploads of unknown length are reported at the end only below this size;
// larger ones have had progress callbacks already.
constexpr long long kSmallUploadBytes = 999999;

const streaming::ServerAppCallbacks kCallbacks = {
    &StreamingServer::NotificationCallback, &StreamingServer::ExceptionNotificationCallback,
    &StreamingServer::HTTPRequestReceived,  &StreamingServer::PayloadReceived,
    &StreamingServer::PayloadSent,
};

bool IsRvfUri(const std::string& uri) {
    return uri == kRvfUri;
}

HttpPostServerSession* AsUpload(const StreamingServer::SessionPtr& session) {
    return dynamic_cast<HttpPostServerSession*>(session.get());
}

// A decoded NUL would cut the path short wherever it is used as a C
// string: "/clip.srt%00.mp4" must not name clip.srt.
bool HasEncodedNul(const char* uri) {
    return std::strstr(uri, "%00") != nullptr;
}

}  // namespace

StreamingServer::StreamingServer() : config_handle_(0) {
    std::vector<network_layer::NetInfo> interfaces;
    network_layer::GetNetworkInterfaces(&interfaces);
    for (const network_layer::NetInfo& nic : interfaces) {
        network_layer::ConfigureNetworkInterface(nic.name, true);
    }
    if (!interfaces.empty()) {
        RegisterRvfItem();
        boost::mutex::scoped_lock lock(rvf_session_mutex_);
        rvf_session_exists = false;
        rvf_session_ptr.reset();
    }
}

StreamingServer::~StreamingServer() {}

StreamingServer* StreamingServer::GetInstance() {
    boost::mutex::scoped_lock lock(singleton_mutex_);
    if (instance_ == nullptr) {
        instance_ = new (std::nothrow) StreamingServer();
    }
    return instance_;
}

void StreamingServer::DestroyInstance() {
    boost::mutex::scoped_lock lock(singleton_mutex_);
    if (instance_ == nullptr) {
        return;
    }
    ClearServerInfo();
    delete instance_;
    instance_ = nullptr;
}

void StreamingServer::ClearServerInfo() {
    // Sessions are destroyed outside the lock: their destructors may call
    // back into the registry.
    std::map<std::string, ContentInfoPtr> content;
    std::map<std::string, ContentInfoPtr> uploads;
    std::map<int, boost::shared_ptr<SessionMap>> servers;
    {
        boost::mutex::scoped_lock lock(map_mutex_);
        content.swap(content_map_);
        uploads.swap(upload_map_);
        uploads_running_.clear();
        servers.swap(active_server_map_);
    }
    SessionPtr rvf;
    {
        boost::mutex::scoped_lock lock(rvf_session_mutex_);
        rvf_session_exists = false;
        ++rvf_run_;
        rvf.swap(rvf_session_ptr);
        // The listeners die with the host's interface objects; a new
        // instance must not call the old ones.
        rvf_listener_ = nullptr;
    }
    boost::unique_lock<boost::shared_mutex> listener_lock(request_listener_mutex_);
    request_listener_ = nullptr;
}

void StreamingServer::RegisterRvfItem() {
    FileInfo info;
    info.file_path = GetRvfFilePath();
    info.mime_type = kRvfMimeType;
    info.protocol_info = kRvfProtocolInfo;
    ContentInfoPtr entry;
    AddContentInfo(info, kRvfUri, entry);
}

int StreamingServer::StartStreamingServer(int const& port) {
    streaming::stServer* servers = nullptr;
    int result = streaming::StartServers(&kCallbacks, nullptr, port, &servers, &config_handle_);
    if (result != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Start streaming server is failed!");
        streaming::FreeServerInfoList(servers);
        return 1;
    }
    {
        boost::mutex::scoped_lock lock(map_mutex_);
        for (streaming::stServer* s = servers; s != nullptr; s = s->next) {
            VRX_LOG(ADAPTATION, LEVEL_S, "Start streaming server :  id: %d", s->server_id);
            server_id_list.push_back(s->server_id);
        }
    }
    streaming::FreeServerInfoList(servers);
    return 0;
}

int StreamingServer::StopStreamingServer() {
    int result = streaming::StopServers(config_handle_);
    SessionPtr rvf;
    {
        boost::mutex::scoped_lock lock(rvf_session_mutex_);
        rvf_session_exists = false;
        // A closing notice still pending belongs to the stopped run.
        ++rvf_run_;
        rvf.swap(rvf_session_ptr);
    }
    if (result != 0) {
        return result;
    }
    std::vector<boost::shared_ptr<SessionMap>> dropped;
    {
        boost::mutex::scoped_lock lock(map_mutex_);
        for (int id : server_id_list) {
            auto it = active_server_map_.find(id);
            if (it != active_server_map_.end()) {
                dropped.push_back(it->second);
                active_server_map_.erase(it);
            }
        }
        server_id_list.clear();
    }
    return 0;
}

int StreamingServer::GetStreamingPort(std::string const& ip, int& port) {
    return streaming::GetStreamingServerPort(config_handle_, ip.c_str(), &port);
}

void StreamingServer::SetRequestReceivedListener(HTTPRequestListener* listener) {
    if (listener != nullptr) {
        boost::unique_lock<boost::shared_mutex> lock(request_listener_mutex_);
        request_listener_ = listener;
    }
}

void StreamingServer::SetRvfSessionListener(RvfSessionListener* listener) {
    // Waits for a notice in progress: the caller may delete the old
    // listener once this returns.
    boost::recursive_mutex::scoped_lock notice(rvf_notice_mutex_);
    boost::mutex::scoped_lock lock(rvf_session_mutex_);
    rvf_listener_ = listener;
}

void StreamingServer::NotifyRvfListener(bool created) {
    // The host is called without rvf_session_mutex_ held, so that it may
    // ask about the live session (or change its listener) from the notice.
    boost::recursive_mutex::scoped_lock notice(rvf_notice_mutex_);
    RvfSessionListener* listener;
    {
        boost::mutex::scoped_lock lock(rvf_session_mutex_);
        listener = rvf_listener_;
    }
    if (listener == nullptr) {
        return;
    }
    if (created) {
        VRX_LOG(ADAPTATION, LEVEL_D, "RVF session created.");
        listener->OnRvfSessionCreated();
    } else {
        VRX_LOG(ADAPTATION, LEVEL_D, "Notifying RvfSessionClosed...");
        listener->OnRvfSessionClosed();
    }
}

bool StreamingServer::RvfSessionExists() {
    boost::mutex::scoped_lock lock(rvf_session_mutex_);
    return rvf_session_exists;
}

void StreamingServer::OnStartRecording() {
    // The live session is called under the lock so that it cannot be
    // replaced while the host's notice is handled.
    boost::mutex::scoped_lock lock(rvf_session_mutex_);
    if (!rvf_session_ptr) {
        VRX_LOG(ADAPTATION, LEVEL_D, "RVF session not found");
        return;
    }
    rvf_session_ptr->OnStartRecording();
}

void StreamingServer::OnStopRecording() {
    boost::mutex::scoped_lock lock(rvf_session_mutex_);
    if (!rvf_session_ptr) {
        VRX_LOG(ADAPTATION, LEVEL_D, "RVF session not found");
        return;
    }
    rvf_session_ptr->OnStopRecording();
}

int StreamingServer::RegisterUri(std::string const& uri, std::string const& location,
                                 long long const& size) {
    std::string key = uri.empty() ? uri : uri.substr(1);
    ContentInfoPtr entry(new (std::nothrow) ContentInfo());
    if (key.empty() || !entry) {
        VRX_LOG(ADAPTATION, LEVEL_E, "AddContentInfo failed for given uri");
        return 1;
    }
    entry->file_path = location;
    entry->mime_type = kUploadMimeType;
    entry->protocol_info = kUploadProtocolInfo;
    entry->file_size = size;
    entry->uri = key;
    // Kept apart from what GET and HEAD serve: an upload target is no
    // download, unless the host serves that path as well.
    boost::mutex::scoped_lock lock(map_mutex_);
    upload_map_[key] = entry;
    return 0;
}

bool StreamingServer::GetPath(char* uri, std::string& path) {
    if (uri == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Path is empty.");
        return false;
    }
    uri[std::strcspn(uri, "?#")] = '\0';
    if (HasEncodedNul(uri)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Path holds a NUL byte.");
        return false;
    }
    streaming::UnEscapeURI(uri);
    path = uri;
    return TrimRequestPath(path);
}

bool StreamingServer::GetContentInfo(std::string const& path, ContentInfoPtr& out) {
    boost::mutex::scoped_lock lock(map_mutex_);
    auto it = content_map_.find(path);
    if (it == content_map_.end()) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Content info not found!");
        return false;
    }
    out = it->second;
    return true;
}

bool StreamingServer::AddContentInfo(FileInfo const& file_info, std::string const& path,
                                     ContentInfoPtr& out) {
    ContentInfoPtr entry(new (std::nothrow) ContentInfo());
    if (!entry) {
        VRX_LOG(ADAPTATION, LEVEL_E, "memory allocation failed!");
        return false;
    }
    entry->file_path = file_info.file_path;
    entry->mime_type = file_info.mime_type;
    entry->subtitle_uri = file_info.subtitle_path;
    entry->protocol_info = file_info.protocol_info;
    entry->file_size = file_info.file_size;
    entry->uri = path;
    profile_utils::Item::ItemType type = profile_utils::Item::kUnknown;
    GetItemTypeFromMime(entry->mime_type, type);
    entry->item_type = type;
    out = entry;

    if (file_info.subtitle_path.empty()) {
        VRX_LOG(ADAPTATION, LEVEL_I, "subtitle empty");
        boost::mutex::scoped_lock lock(map_mutex_);
        content_map_[path] = entry;
        return true;
    }

    ContentInfoPtr subtitle(new (std::nothrow) ContentInfo());
    if (!subtitle) {
        VRX_LOG(ADAPTATION, LEVEL_E, "memory allocation failed!");
        return false;
    }
    subtitle->file_path = file_info.subtitle_path;
    subtitle->mime_type = kSubtitleMimeType;
    std::string subtitle_uri = FormSubtitleUri(path, file_info.subtitle_path);
    subtitle->uri = subtitle_uri;
    entry->subtitle_uri = subtitle_uri;
    {
        boost::mutex::scoped_lock lock(map_mutex_);
        content_map_[path] = entry;
        content_map_[subtitle_uri] = subtitle;
    }
    VRX_LOG(ADAPTATION, LEVEL_S, "Subtitle for URI %s is %s!", path.c_str(),
            file_info.subtitle_path.c_str());
    return true;
}

void StreamingServer::SendErrorResponse(int const& status, int const& server_id,
                                        int const& session_id, char const* allow) {
    streaming::ResHeaderInfo* response =
        static_cast<streaming::ResHeaderInfo*>(std::calloc(1, sizeof(streaming::ResHeaderInfo)));
    char* connection = strdup("close");
    if (response == nullptr || connection == nullptr) {
        std::free(response);
        std::free(connection);
        VRX_LOG(ADAPTATION, LEVEL_E, "response sent failed!");
        return;
    }
    streaming::InitializeResponseInfo(response);
    response->version = streaming::HTTP_1_1;
    response->status_code = static_cast<uint32_t>(status);
    response->connection = connection;
    if (allow != nullptr) {
        // RFC 7231 6.5.5: a 405 names the methods the target supports.
        auto* node =
            static_cast<streaming::stArgument*>(std::calloc(1, sizeof(streaming::stArgument)));
        if (node != nullptr) {
            node->name = strdup("Allow");
            node->value = strdup(allow);
            response->additional_headers = node;
        }
    }
    if (streaming::SendHTTPResponse(server_id, session_id, response, true) != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "response sent failed!");
    }
    streaming::FreeResponseHeader(response);
}

void StreamingServer::HTTPRequestReceived(int server_id, int session_id,
                                          streaming::ReqHeaderInfo* header, void* body,
                                          unsigned int body_length, bool last) {
    bool reserved = false;
    ContentInfoPtr upload;  // the target claimed by this POST, if any
    // Every early answer below releases what no session took over.
    auto answer = [&](int status, char const* allow = nullptr) {
        if (upload) {
            EndUpload(upload, false);
        }
        if (reserved) {
            ReleaseReservation();
        }
        SendErrorResponse(status, server_id, session_id, allow);
        streaming::FreeRequestHeader(header);
        if (body_length != 0) {
            streaming::Free(body);
        }
    };

    if (request_listener_ == nullptr) {
        // The host has not answered yet; a client must not wait forever.
        VRX_LOG(ADAPTATION, LEVEL_E, "RequestReceivedListener is not set");
        answer(503);
        return;
    }
    std::string path;
    if (header == nullptr || !GetPath(header->uri, path)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Extracting physical path failed!");
        answer(400);
        return;
    }
    reserved = ReserveSession();
    if (!reserved) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Too many sessions, refusing session %d", session_id);
        answer(503);
        return;
    }

    const int method = header->request_type;
    const bool download =
        method == vrx_upnp::utils::HTTP_GET || method == vrx_upnp::utils::HTTP_HEAD;
    ContentInfoPtr entry;
    if (method == vrx_upnp::utils::HTTP_POST) {
        bool busy = false;
        {
            boost::mutex::scoped_lock lock(map_mutex_);
            auto it = upload_map_.find(path);
            if (it != upload_map_.end()) {
                // One upload per target: two at once would interleave their
                // bytes in one file.
                busy = !uploads_running_.insert(path).second;
                if (!busy) {
                    upload = it->second;
                }
            }
        }
        if (busy) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Upload to %s already running", path.c_str());
            answer(503);
            return;
        }
        entry = upload;
    }
    if (!entry && !download && method != vrx_upnp::utils::HTTP_POST) {
        // No session for other methods; 405 names what the path takes.
        bool served = false;
        bool target = false;
        {
            boost::mutex::scoped_lock lock(map_mutex_);
            served = content_map_.count(path) != 0;
            target = upload_map_.count(path) != 0;
        }
        VRX_LOG(ADAPTATION, LEVEL_E, "Request type is not proper ");
        if (!served && !target) {
            answer(400);
        } else {
            answer(405, !target ? "GET, HEAD" : served ? "GET, HEAD, POST" : "POST");
        }
        return;
    }
    if (entry) {
        // An announced upload target.
    } else if (GetContentInfo(path, entry)) {
        if (IsRvfUri(entry->uri) && RvfSessionExists()) {
            VRX_LOG(ADAPTATION, LEVEL_E, "RVF session already exists.");
            answer(400);
            return;
        }
    } else {
        if (!download) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Request type is not proper ");
            answer(400);
            return;
        }
        FileInfo* result = nullptr;
        {
            boost::shared_lock<boost::shared_mutex> use(request_listener_mutex_);
            HTTPRequestListener* listener = request_listener_;
            if (listener != nullptr) {
                // An empty segment after the first '/' ("//a.mp3") stays
                // visible to the host, whose path rules decide on it.
                result = listener->OnRequestReceived(path[0] == '/' ? "/" + path : path);
            }
        }
        if (result == nullptr) {
            VRX_LOG(ADAPTATION, LEVEL_E, "file details returned null");
            answer(404);
            return;
        }
        bool added = AddContentInfo(*result, path, entry);
        delete result;
        if (!added) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Add contentinfo failed");
            answer(404);
            return;
        }
    }
    VRX_LOG(ADAPTATION, LEVEL_S, "http request received: %s and path %s for session %d",
            header->uri, entry->file_path.c_str(), session_id);

    SessionPtr session;
    if (download) {
        streaming::stServer* server = streaming::GetConfiguredServers(server_id);
        if (server == nullptr) {
            VRX_LOG(ADAPTATION, LEVEL_E, "GetConfiguredServers failed ");
            answer(400);
            return;
        }
        std::string ip = server->ip != nullptr ? server->ip : "";
        int port = server->port;
        streaming::FreeServerInfoList(server);
        session.reset(
            new GetServerSession(server_id, session_id, ip, port, entry->file_path, entry));
        if (IsRvfUri(entry->uri)) {
            {
                // Checked again where the slot is taken: two requests may
                // both have passed the check above.
                boost::mutex::scoped_lock lock(rvf_session_mutex_);
                if (rvf_session_exists) {
                    lock.unlock();
                    VRX_LOG(ADAPTATION, LEVEL_E, "RVF session already exists.");
                    session.reset();
                    answer(400);
                    return;
                }
                rvf_session_exists = true;
                rvf_session_ptr = session;
            }
            NotifyRvfListener(true);
        }
    } else if (upload) {
        ContentInfoPtr target = upload;
        session.reset(new HttpPostServerSession(
            server_id, session_id, entry->uri, entry->file_path, entry->file_size,
            [target](bool completed) { EndUpload(target, completed); }));
        upload.reset();  // the session releases the target from now on
    } else {
        // A POST to a served file that is no upload target: it must never
        // write to a served media file.
        VRX_LOG(ADAPTATION, LEVEL_E, "Request type is not proper ");
        answer(405, "GET, HEAD");
        return;
    }

    {
        boost::mutex::scoped_lock lock(map_mutex_);
        --reserved_sessions_;
        reserved = false;
        boost::shared_ptr<SessionMap>& sessions = active_server_map_[server_id];
        if (!sessions) {
            sessions.reset(new SessionMap());
        }
        sessions->insert(std::make_pair(session_id, session));
    }

    bool handled = session->HandleHeader(header);
    if (!handled) {
        VRX_LOG(ADAPTATION, LEVEL_E, "HandleHeader failed: server %d session %d", server_id,
                session_id);
    }
    if (AsUpload(session) != nullptr) {
        if (!handled) {
            // Refused before its body (too long, or the 100 could not be
            // sent): the host hears of it like of any failed upload.
            SendFileReceiveFailed(server_id, session_id);
            StopStreamingServerSession(server_id, session_id);
        } else if (body_length != 0 || last) {
            // The body goes the way of every later piece, progress included.
            // An upload that is complete with its head (an empty body) gets
            // no later piece: without this call it would never be answered.
            PayloadReceived(server_id, session_id, body, body_length, last);
            return;
        }
    } else if (handled && body_length != 0) {
        // A body on a download is the session's own business; it never
        // counts as an upload.
        session->HandlePayload(body, body_length, last);
    }
    if (body_length != 0) {
        streaming::Free(body);
    }
}

bool StreamingServer::ReserveSession() {
    boost::mutex::scoped_lock lock(map_mutex_);
    size_t count = reserved_sessions_;
    for (const auto& server : active_server_map_) {
        if (server.second) {
            count += server.second->size();
        }
    }
    if (count >= kMaxSessions) {
        return false;
    }
    ++reserved_sessions_;
    return true;
}

void StreamingServer::ReleaseReservation() {
    boost::mutex::scoped_lock lock(map_mutex_);
    --reserved_sessions_;
}

void StreamingServer::EndUpload(ContentInfoPtr const& target, bool completed) {
    boost::mutex::scoped_lock lock(map_mutex_);
    uploads_running_.erase(target->uri);
    if (!completed) {
        return;
    }
    // A completed target takes no more uploads until announced again (the
    // announcement may already have been renewed with a new entry).
    auto it = upload_map_.find(target->uri);
    if (it != upload_map_.end() && it->second == target) {
        upload_map_.erase(it);
    }
}

void StreamingServer::EndSession(int server_id, int session_id) {
    streaming::StopServerTransfer(server_id, session_id);
    StopStreamingServerSession(server_id, session_id);
}

bool StreamingServer::FindSession(int server_id, int session_id, SessionPtr& out) {
    boost::mutex::scoped_lock lock(map_mutex_);
    auto server = active_server_map_.find(server_id);
    if (server == active_server_map_.end() || !server->second) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Server not found!");
        return false;
    }
    auto session = server->second->find(session_id);
    if (session == server->second->end() || !session->second) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Session not found!");
        return false;
    }
    out = session->second;
    return true;
}

void StreamingServer::PayloadReceived(int server_id, int session_id, void* data,
                                      unsigned int length, bool last) {
    SessionPtr session;
    if (!FindSession(server_id, session_id, session)) {
        if (length != 0) {
            streaming::Free(data);
        }
        return;
    }
    bool ok = session->HandlePayload(data, length, last);
    if (length != 0) {
        streaming::Free(data);
    }
    if (AsUpload(session) == nullptr) {
        // The body of a download: no upload progress, no end to report.
        return;
    }
    std::string uri;
    std::string location;
    long long received = 0;
    long long total = 0;
    bool notify = false;
    session->GetUriLocation(uri, location);
    session->GetReceivedFileSize(received, total, notify);
    boost::shared_lock<boost::shared_mutex> use(request_listener_mutex_);
    HTTPRequestListener* listener = request_listener_;

    if (ok) {
        if (listener == nullptr) {
            return;
        }
        if (last) {
            if (total < 1 && received <= kSmallUploadBytes) {
                listener->OnFileReceiveProgressUpdated(uri, location, received, received);
            }
            listener->OnFileReceiveCompleted(uri, location);
            use.unlock();
            // The 200 has been handed over; nothing more comes for this session.
            StopStreamingServerSession(server_id, session_id);
        } else if (notify) {
            listener->OnFileReceiveProgressUpdated(uri, location, received, total);
        } else {
            VRX_LOG(ADAPTATION, LEVEL_D,
                    "Receive Progress, but Skip notify, received_size = [%lld] total_size = "
                    "[%lld]",
                    received, total);
        }
        return;
    }
    VRX_LOG(ADAPTATION, LEVEL_E, "HandlePayload failed!");
    if (listener != nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_D, "Callback onFileReceiveFailed is called!!!");
        listener->OnFileReceiveFailed(uri, location);
    }
    use.unlock();
    StopStreamingServerSession(server_id, session_id);
}

void StreamingServer::PayloadSent(int server_id, int session_id, unsigned int sent) {
    SessionPtr session;
    if (!FindSession(server_id, session_id, session)) {
        return;
    }
    session->OnPayloadSent(sent);
    if (!session->SendResponse()) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Send response failed!");
    }
}

void StreamingServer::NotificationCallback(int server_id, int session_id,
                                           streaming::errorcodes /*code*/) {
    VRX_LOG(ADAPTATION, LEVEL_S, "Connection established for server_id = %d, session_id = %d\n",
            server_id, session_id);
}

void StreamingServer::ExceptionNotificationCallback(int server_id, int session_id,
                                                    streaming::HTTPException exception) {
    VRX_LOG(ADAPTATION, LEVEL_E, "StreamingServer::ExceptionNotificationCallback");
    switch (exception) {
        case streaming::NETWORK_DISABLED: {
            VRX_LOG(ADAPTATION, LEVEL_S, "NETWORK_DISABLED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            boost::shared_ptr<SessionMap> dropped;  // destroyed after the lock
            boost::mutex::scoped_lock lock(map_mutex_);
            for (auto it = server_id_list.begin(); it != server_id_list.end(); ++it) {
                if (*it == server_id) {
                    auto server = active_server_map_.find(server_id);
                    if (server != active_server_map_.end()) {
                        dropped = server->second;
                        active_server_map_.erase(server);
                    }
                    server_id_list.erase(it);
                    break;
                }
            }
            lock.unlock();
            if (dropped) {
                EndDroppedRvfSession(*dropped);
            }
            break;
        }
        case streaming::SEND_FAILED:
            VRX_LOG(ADAPTATION, LEVEL_S, "SEND_FAILED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            break;
        case streaming::RECEIVE_FAILED:
            VRX_LOG(ADAPTATION, LEVEL_S, "RECEIVE_FAILED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            SendFileReceiveFailed(server_id, session_id);
            break;
        case streaming::TIMEOUT:
            VRX_LOG(ADAPTATION, LEVEL_S, "TIMEOUT For server_id = %d, session_id = %d\n", server_id,
                    session_id);
            break;
        case streaming::SOCKET_CLOSED: {
            VRX_LOG(ADAPTATION, LEVEL_S, "SOCKET_CLOSED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            // An upload cut off before its end would otherwise never be
            // reported to the host.
            SessionPtr session;
            if (FindSession(server_id, session_id, session)) {
                HttpPostServerSession* upload = AsUpload(session);
                if (upload != nullptr && upload->IsReceiving()) {
                    // Tell the host first: the 500 that StopTransfer writes
                    // fails on the dead socket, and that second report may
                    // remove the session before we could name it.
                    SendFileReceiveFailed(server_id, session_id);
                    upload->StopTransfer(kTransferAborted);
                }
            }
            StopStreamingServerSession(server_id, session_id);
            break;
        }
        case streaming::NETWORK_CHANGED:
            VRX_LOG(ADAPTATION, LEVEL_S, "NETWORK_CHANGED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            break;
        case streaming::NETWORK_ENABLED: {
            VRX_LOG(ADAPTATION, LEVEL_S, "NETWORK_ENABLED For server_id = %d, session_id = %d\n",
                    server_id, session_id);
            boost::mutex::scoped_lock lock(map_mutex_);
            server_id_list.push_back(server_id);
            break;
        }
        default:
            VRX_LOG(ADAPTATION, LEVEL_S, "N.A. For server_id = %d, session_id = %d\n", server_id,
                    session_id);
            break;
    }
}

void StreamingServer::SendFileReceiveFailed(int server_id, int session_id) {
    SessionPtr session;
    if (!FindSession(server_id, session_id, session)) {
        return;
    }
    std::string uri;
    std::string location;
    session->GetUriLocation(uri, location);
    boost::shared_lock<boost::shared_mutex> use(request_listener_mutex_);
    HTTPRequestListener* listener = request_listener_;
    if (listener != nullptr) {
        listener->OnFileReceiveFailed(uri, location);
    }
}

int StreamingServer::StopStreamingServerSession(int const& server_id, int const& session_id) {
    SessionPtr removed;  // destroyed after the locks are released
    boost::mutex::scoped_lock lock(map_mutex_);
    auto server = active_server_map_.find(server_id);
    if (server == active_server_map_.end() || !server->second) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Server not found");
        return kDmsServerNotFound;
    }
    SessionMap& sessions = *server->second;
    auto it = sessions.find(session_id);
    bool rvf_running;
    {
        boost::mutex::scoped_lock rvf_lock(rvf_session_mutex_);
        rvf_running = rvf_session_exists;
    }
    if (it == sessions.end()) {
        return rvf_running ? kDmsSuccess : kDmsSessionNotRemoved;
    }
    removed = it->second;
    if (rvf_running && removed) {
        std::string uri;
        std::string location;
        removed->GetUriLocation(uri, location);
        if (!uri.empty() && uri[0] == '/') {
            uri.erase(0, 1);
        }
        if (IsRvfUri(uri)) {
            unsigned run;
            {
                boost::mutex::scoped_lock rvf_lock(rvf_session_mutex_);
                rvf_session_ptr.reset();
                run = rvf_run_;
            }
            sessions.erase(it);
            VRX_LOG(ADAPTATION, LEVEL_D, "RVF Session Closed");
            boost::thread notifier(&StreamingServer::NotifyRvfSessionClosedOf, run);
            notifier.detach();
            lock.unlock();
            return kDmsSuccess;
        }
    }
    sessions.erase(it);
    lock.unlock();
    return kDmsSuccess;
}

void StreamingServer::EndDroppedRvfSession(SessionMap const& dropped) {
    // Without this the live slot would stay taken for good: the session's
    // own stop no longer finds its server.
    unsigned run;
    {
        boost::mutex::scoped_lock lock(rvf_session_mutex_);
        if (!rvf_session_ptr) {
            return;
        }
        bool found = false;
        for (const auto& entry : dropped) {
            found = found || entry.second == rvf_session_ptr;
        }
        if (!found) {
            return;
        }
        rvf_session_ptr.reset();
        run = rvf_run_;
    }
    VRX_LOG(ADAPTATION, LEVEL_D, "RVF Session Closed");
    boost::thread notifier(&StreamingServer::NotifyRvfSessionClosedOf, run);
    notifier.detach();
}

bool StreamingServer::SessionExists(int const& server_id, int const& session_id) {
    SessionPtr session;
    return FindSession(server_id, session_id, session);
}

size_t StreamingServer::SessionCount() {
    boost::mutex::scoped_lock lock(map_mutex_);
    size_t count = 0;
    for (const auto& server : active_server_map_) {
        if (server.second) {
            count += server.second->size();
        }
    }
    return count;
}

void StreamingServer::NotifyRvfSessionClosed() {
    unsigned run;
    {
        boost::mutex::scoped_lock lock(rvf_session_mutex_);
        run = rvf_run_;
    }
    NotifyRvfSessionClosedOf(run);
}

void StreamingServer::NotifyRvfSessionClosedOf(unsigned run) {
    boost::this_thread::sleep(boost::posix_time::milliseconds(kRvfClosedNoticeDelayMs));
    SessionPtr released;
    {
        boost::mutex::scoped_lock lock(rvf_session_mutex_);
        if (run != rvf_run_) {
            // Stopped meanwhile: the slot may already hold a session of a
            // new run, and the host has let go of the old one.
            return;
        }
        rvf_session_exists = false;
        released.swap(rvf_session_ptr);
    }
    NotifyRvfListener(false);
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
