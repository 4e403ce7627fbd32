#include "dms_streaming/RequestDispatch.h"

#include <boost/make_shared.hpp>
#include <cstring>

#include "dms_streaming/ContentPath.h"
#include "dms_streaming/GetServerSession.h"
#include "dms_streaming/HttpPostServerSession.h"
#include "dms_streaming/ServiceTables.h"
#include "dms_streaming/StreamingServer.h"
#include "streaming/ResponseBuilder.h"
#include "streaming/StreamingAPI.h"
#include "streaming/StreamingRecords.h"
#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace streaming = vrx_upnp::streaming;
using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_S;

namespace {

bool IsRvfUri(const std::string& uri) {
    return uri == kRvfUri;
}

// A decoded NUL would cut the path short wherever it is used as a C
// string: "/clip.srt%00.mp4" must not name clip.srt.
bool HasEncodedNul(const char* uri) {
    return std::strstr(uri, "%00") != nullptr;
}

}  // namespace

ServiceTables& RequestDispatch::Tables() {
    return StreamingServer::State();
}

bool RequestDispatch::GetPath(char* uri, std::string& path) {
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

void RequestDispatch::SendErrorResponse(int status, int server_id, int session_id,
                                        char const* allow) {
    streaming::ResponseBuilder response;
    // RFC 7231 6.5.5: a 405 names the methods the target supports.
    if (!response.SetConnection("close")) {
        VRX_LOG(ADAPTATION, LEVEL_E, "response sent failed!");
        return;
    }
    if (allow != nullptr && !response.AddHeader("Allow", allow)) {
        // Still answered: a client must not wait for an answer that never comes.
        VRX_LOG(ADAPTATION, LEVEL_E, "Allow header could not be added");
    }
    response.SetVersion(streaming::HTTP_1_1);
    response.SetStatus(static_cast<uint32_t>(status));
    if (streaming::SendHTTPResponse(server_id, session_id, response.get(), true) != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "response sent failed!");
    }
}

void RequestDispatch::Dispatch(int server_id, int session_id, streaming::ReqHeaderInfo* header,
                               void* body, unsigned int body_length, bool last) {
    bool reserved = false;
    std::string client;     // the address whose place this request holds, if any
    ContentInfoPtr upload;  // the target claimed by this POST, if any
    // Every early answer below releases what no session took over.
    auto answer = [&](int status, char const* allow = nullptr) {
        if (upload) {
            Tables().content.EndUpload(upload, false);
        }
        if (reserved) {
            Tables().registry.ReleaseReservation();
        }
        Tables().registry.ReleaseClientPlace(client);
        SendErrorResponse(status, server_id, session_id, allow);
        streaming::FreeRequestHeader(header);
        if (body_length != 0) {
            streaming::Free(body);
        }
    };

    if (!Tables().host.IsSet()) {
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
    reserved = Tables().registry.Reserve(StreamingServer::kMaxSessions);
    if (!reserved) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Too many sessions, refusing session %d", session_id);
        answer(503);
        return;
    }
    // One client must not hold every place, or all others get 503 for as
    // long as it keeps its slow readers alive. A session whose address
    // cannot be told (its connection is gone) is not counted.
    std::string address;
    streaming::GetClientAddress(server_id, session_id, address);
    if (!Tables().registry.ReserveForClient(address, StreamingServer::kMaxSessionsPerClient)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Too many sessions from %s, refusing session %d",
                address.c_str(), session_id);
        answer(503);
        return;
    }
    client = address;

    const int method = header->request_type;
    const bool download =
        method == vrx_upnp::utils::HTTP_GET || method == vrx_upnp::utils::HTTP_HEAD;
    ContentInfoPtr entry;
    if (method == vrx_upnp::utils::HTTP_POST) {
        if (Tables().content.ClaimUpload(path, upload) == ContentTable::Claim::kBusy) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Upload to %s already running", path.c_str());
            answer(503);
            return;
        }
        entry = upload;
    } else if (!download) {
        // No session for other methods; 405 names what the path takes.
        bool served = false;
        bool target = false;
        Tables().content.Describe(path, served, target);
        VRX_LOG(ADAPTATION, LEVEL_E, "Request type is not proper ");
        if (!served && !target) {
            answer(400);
        } else {
            answer(405, !target ? "GET, HEAD" : served ? "GET, HEAD, POST" : "POST");
        }
        return;
    }
    int status = 0;
    if (!entry && !LookUpItem(path, download, entry, status)) {
        answer(status);
        return;
    }
    VRX_LOG(ADAPTATION, LEVEL_S, "http request received: %s and path %s for session %d",
            header->uri, entry->file_path.c_str(), session_id);

    SessionPtr session = CreateSession(server_id, session_id, entry, download, upload);
    if (!session) {
        if (download) {
            answer(400);
        } else {
            // A POST to a served file that is no upload target: it must
            // never write to a served media file.
            answer(405, "GET, HEAD");
        }
        return;
    }
    Tables().registry.Insert(server_id, session_id, session, client);
    StartSession(server_id, session_id, session, header, body, body_length, last);
}

bool RequestDispatch::LookUpItem(std::string const& path, bool download, ContentInfoPtr& entry,
                                 int& status) {
    if (Tables().content.Find(path, entry)) {
        if (IsRvfUri(entry->uri) && Tables().live.Exists()) {
            VRX_LOG(ADAPTATION, LEVEL_E, "RVF session already exists.");
            status = 400;
            return false;
        }
        return true;
    }
    if (!download) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Request type is not proper ");
        status = 400;
        return false;
    }
    // An empty segment after the first '/' ("//a.mp3") stays visible to
    // the host, whose path rules decide on it.
    FileInfo* result = Tables().host.AskForItem(path[0] == '/' ? "/" + path : path);
    if (result == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_E, "file details returned null");
        status = 404;
        return false;
    }
    bool added = Tables().content.Add(*result, path, entry);
    delete result;
    if (!added) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Add contentinfo failed");
        status = 404;
        return false;
    }
    return true;
}

RequestDispatch::SessionPtr RequestDispatch::CreateSession(int server_id, int session_id,
                                                           ContentInfoPtr const& entry,
                                                           bool download, ContentInfoPtr& upload) {
    SessionPtr session;
    if (download) {
        // The address alone, no server list to allocate on every request.
        std::string ip;
        int port = 0;
        if (streaming::GetServerAddress(server_id, ip, port) != streaming::STREAMING_SUCCESS) {
            VRX_LOG(ADAPTATION, LEVEL_E, "GetConfiguredServers failed ");
            return session;
        }
        ContentInfoPtr content = entry;
        // The session and its count in one allocation.
        session =
            boost::make_shared<GetServerSession>(StreamingServer::ControlFor(server_id, session_id),
                                                 ip, port, entry->file_path, content);
        if (IsRvfUri(entry->uri)) {
            // Checked again where the slot is taken: two requests may both
            // have passed the first check.
            if (!Tables().live.Take(session)) {
                VRX_LOG(ADAPTATION, LEVEL_E, "RVF session already exists.");
                session.reset();
                return session;
            }
            Tables().live.NotifyCreated();
        }
    } else if (upload) {
        ContentInfoPtr target = upload;
        session.reset(new HttpPostServerSession(
            server_id, session_id, entry->uri, entry->file_path, entry->file_size,
            [target](bool completed) { Tables().content.EndUpload(target, completed); }));
        upload.reset();  // the session releases the target from now on
    } else {
        VRX_LOG(ADAPTATION, LEVEL_E, "Request type is not proper ");
    }
    return session;
}

void RequestDispatch::StartSession(int server_id, int session_id, SessionPtr const& session,
                                   streaming::ReqHeaderInfo* header, void* body,
                                   unsigned int body_length, bool last) {
    bool handled = session->HandleHeader(header);
    if (!handled) {
        VRX_LOG(ADAPTATION, LEVEL_E, "HandleHeader failed: server %d session %d", server_id,
                session_id);
    }
    if (HttpPostServerSession::Of(session.get()) != nullptr) {
        if (!handled) {
            // Refused before its body (too long, or the 100 could not be
            // sent): the host hears of it like of any failed upload.
            StreamingServer::RemoveSession(server_id, session_id,
                                           StreamingServer::SessionEnd::kBodyFailed);
        } else if (body_length != 0 || last) {
            // The body goes the way of every later piece, progress included.
            // An upload that is complete with its head (an empty body) gets
            // no later piece: without this call it would never be answered.
            StreamingServer::PayloadReceived(server_id, session_id, body, body_length, last);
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

}  // namespace dms_streaming
}  // namespace mediasharedevice
