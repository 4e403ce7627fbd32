#ifndef VRX_DMS_STREAMING_STREAMINGSERVER_H
#define VRX_DMS_STREAMING_STREAMINGSERVER_H

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "dms_streaming/DmsTypes.h"
#include "dms_streaming/HTTPRequestListener.h"
#include "dms_streaming/RvfSessionListener.h"
#include "dms_streaming/SessionControl.h"
#include "dms_streaming/StreamingServerInterface.h"
#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {
template <typename T>
class Singleton;
}  // namespace utils
}  // namespace vrx_upnp

namespace mediasharedevice {
namespace dms_streaming {

struct ServiceTables;

// The core of the media service: starts the streaming layer's HTTP servers
// on one port, receives all of that layer's callbacks, turns each request
// into a session (RequestDispatch) and owns it. It is the only place that ends a session: every
// ending (last piece sent, client gone, body failed, idle, stop, server
// gone) goes through RemoveSession or DropSessions, which take the session
// out of the registry, release the live slot, and then, outside every
// lock, tell the host and destroy the session. Sessions reach back only
// through the SessionControl they get at creation.
//
// One instance (GetInstance); its tables (ServiceTables) are class-wide,
// each with its own lock. Lock order: RvfLiveSlot's, then the
// live session's reader lock (recording notices). Every other lock is a
// leaf: no table lock is held while a session or the host is called (the
// request listener is called on a copy taken under RequestListenerSlot's
// lock, so the host may change it from inside its own callback).
class VRX_API StreamingServer {
  public:
    using SessionPtr = boost::shared_ptr<StreamingServerInterface>;

    // Created on first use: selects every known interface and registers
    // the live-recording item. Null only if memory runs out.
    static StreamingServer* GetInstance();
    // Clears the content table and the registry and deletes the instance.
    static void DestroyInstance();

    // Starts servers on `port` on every active selected interface. 0, or 1.
    int StartStreamingServer(int const& port);
    // Stops them and drops their sessions. 0, or the streaming layer's code.
    int StopStreamingServer();
    // The port of the listening server bound to exactly `ip`.
    int GetStreamingPort(std::string const& ip, int& port);

    // Not owned; the caller keeps them alive while they are set.
    static void SetRequestReceivedListener(HTTPRequestListener* listener);  // null ignored
    // Shared with the calls of it still running when it is replaced.
    static void SetRequestReceivedListener(
        boost::shared_ptr<HTTPRequestListener> listener);             // null ignored
    static void SetRvfSessionListener(RvfSessionListener* listener);  // null allowed
    static bool RvfSessionExists();
    static void OnStartRecording();
    static void OnStopRecording();

    // Announces an upload target: a POST to `uri` (content-table key) is
    // stored at `location`. 0, or 1.
    static int RegisterUri(std::string const& uri, std::string const& location,
                           long long const& size);

    // The streaming layer's callbacks (ServerAppCallbacks, in table order).
    static void NotificationCallback(int server_id, int session_id,
                                     vrx_upnp::streaming::errorcodes code);
    static void ExceptionNotificationCallback(int server_id, int session_id,
                                              vrx_upnp::streaming::HTTPException exception);
    static void HTTPRequestReceived(int server_id, int session_id,
                                    vrx_upnp::streaming::ReqHeaderInfo* header, void* body,
                                    unsigned int body_length, bool last);
    static void PayloadReceived(int server_id, int session_id, void* data, unsigned int length,
                                bool last);
    static void PayloadSent(int server_id, int session_id, unsigned int sent);

    static bool SessionExists(int const& server_id, int const& session_id);
    // Ends a session through RemoveSession. 0; 1010 server not found; 1011
    // session not registered (it has ended already).
    static int StopStreamingServerSession(int const& server_id, int const& session_id);
    // A head with HTTP/1.1, `status`, "Connection: close" (and "Allow" when
    // given) and no body, as the last message of the exchange.
    static void SendErrorResponse(int const& status, int const& server_id, int const& session_id,
                                  char const* allow = nullptr);
    // Cuts the URI at '?' or '#', percent-decodes it in place and turns it
    // into the content-table key. False for an empty result.
    static bool GetPath(char* uri, std::string& path);
    static bool GetContentInfo(std::string const& path, ContentInfoPtr& out);
    // Registers `file_info` under `path`, and its subtitle (if any) under
    // the path with the subtitle's extension. A later call replaces.
    static bool AddContentInfo(FileInfo const& file_info, std::string const& path,
                               ContentInfoPtr& out);
    // Tells the host that the upload of the session failed.
    static void SendFileReceiveFailed(int server_id, int session_id);
    // Sessions in the registry, over all servers.
    static size_t SessionCount();

    // At most this many sessions (downloads, uploads and the live stream
    // together); a request beyond it is answered 503. Each holds a socket
    // and a file descriptor, and at most one read piece.
    static constexpr size_t kMaxSessions = 64;
    // At most this many of them for one client address, so that one
    // client (64 slow readers) cannot keep every other one out; beyond it
    // a request gets the same 503.
    static constexpr size_t kMaxSessionsPerClient = 16;

    // Why a session ends; decides what the host hears of it.
    enum class SessionEnd {
        kResponseDone,   // the session's answer is over, or failed
        kIdle,           // no progress for too long: the connection is closed first
        kClientGone,     // the connection failed: an upload still running failed
        kBodyFailed,     // an upload's body was refused or could not be stored
        kUploadDone,     // an upload stored its last piece and was answered
        kStopped,        // the service stopped: nothing to report
        kServerDropped,  // the session's server went away with its interface
    };

    // The one removal path for a single session. False when it is not
    // registered (it has ended already): every ending is reported once.
    static bool RemoveSession(int server_id, int session_id, SessionEnd why);

    // Public for the singleton's shared pointer; only DestroyInstance ends it.
    ~StreamingServer() = default;

  private:
    friend class vrx_upnp::utils::Singleton<StreamingServer>;
    friend class RequestDispatch;

    StreamingServer();
    StreamingServer(const StreamingServer&) = delete;
    StreamingServer& operator=(const StreamingServer&) = delete;

    // What a session created for (server_id, session_id) may ask of us.
    static SessionControl ControlFor(int server_id, int session_id);
    // The second half of every ending: `removed` is out of the registry.
    static void Finish(SessionPtr& removed, SessionEnd why);
    static void DropSessions(std::vector<SessionPtr>& removed, SessionEnd why);

    static void ClearServerInfo();
    static void RegisterRvfItem();
    // The class-wide tables.
    static ServiceTables& State();

    int config_handle_;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
