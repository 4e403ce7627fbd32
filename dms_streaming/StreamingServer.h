#ifndef VRX_DMS_STREAMING_STREAMINGSERVER_H
#define VRX_DMS_STREAMING_STREAMINGSERVER_H

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <list>
#include <map>
#include <set>
#include <string>

#include "dms_streaming/DmsTypes.h"
#include "dms_streaming/HTTPRequestListener.h"
#include "dms_streaming/RvfSessionListener.h"
#include "dms_streaming/StreamingServerInterface.h"
#include "streaming/StreamingTypes.h"

namespace mediasharedevice {
namespace dms_streaming {

// The core of the media service: starts the streaming layer's HTTP servers
// on one port, receives all of that layer's callbacks, keeps the registry
// of sessions per listening server and the table of content that may be
// served, creates one session per request, and reports to the host.
//
// One instance (GetInstance); all other state is class-wide. Lock order:
// rvf_notice_mutex_, then map_mutex_, then rvf_session_mutex_, never the
// reverse. Sessions and the host's listeners are called only on copied
// pointers, outside map_mutex_ and rvf_session_mutex_.
class StreamingServer {
  public:
    using SessionPtr = boost::shared_ptr<StreamingServerInterface>;
    using SessionMap = std::map<int, SessionPtr>;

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
    static void SetRvfSessionListener(RvfSessionListener* listener);        // null allowed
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

    // Removes a session from the registry. 0; 1010 server not found; 1011
    // session not removed.
    static int StopStreamingServerSession(int const& server_id, int const& session_id);
    static bool SessionExists(int const& server_id, int const& session_id);
    // Sessions in the registry, over all servers.
    static size_t SessionCount();
    // Closes the session's connection, then removes it from the registry:
    // closed first, because a piece still being written may be the
    // session's own buffer.
    static void EndSession(int server_id, int session_id);

    // At most this many sessions (downloads, uploads and the live stream
    // together); a request beyond it is answered 503. Each holds a socket
    // and a file descriptor, and at most one read piece.
    static constexpr size_t kMaxSessions = 64;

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
    static void SendFileReceiveFailed(int server_id, int session_id);
    // Runs on a detached thread: two seconds after a live session ended,
    // frees the live-recording slot and tells the host.
    static void NotifyRvfSessionClosed();

  private:
    StreamingServer();
    ~StreamingServer();
    StreamingServer(const StreamingServer&) = delete;
    StreamingServer& operator=(const StreamingServer&) = delete;

    static void ClearServerInfo();
    static void RegisterRvfItem();
    static bool FindSession(int server_id, int session_id, SessionPtr& out);
    // Tells the live-recording listener of a created (or closed) session.
    static void NotifyRvfListener(bool created);
    // The closing notice of a session of the run `run`; nothing when the
    // service has been stopped since.
    static void NotifyRvfSessionClosedOf(unsigned run);
    // The live session was among `dropped` (its server went away): it has
    // ended, and the host hears so two seconds later.
    static void EndDroppedRvfSession(SessionMap const& dropped);
    // The upload into `target` has ended; a completed one retires the
    // target until the host announces it again.
    static void EndUpload(ContentInfoPtr const& target, bool completed);
    // Takes a place among kMaxSessions for a request being dispatched.
    // False when all are taken.
    static bool ReserveSession();
    static void ReleaseReservation();

    int config_handle_;

    static std::map<int, boost::shared_ptr<SessionMap>> active_server_map_;  // map_mutex_
    static std::map<std::string, ContentInfoPtr> content_map_;               // map_mutex_
    // Announced upload targets, apart from what GET and HEAD serve.
    static std::map<std::string, ContentInfoPtr> upload_map_;  // map_mutex_
    // Paths with an upload running, whether or not announced anew since.
    static std::set<std::string> uploads_running_;  // map_mutex_
    static size_t reserved_sessions_;               // map_mutex_
    static std::list<int> server_id_list;           // map_mutex_
    static SessionPtr rvf_session_ptr;              // guarded by rvf_session_mutex_
    static bool rvf_session_exists;                 // guarded by rvf_session_mutex_
    static unsigned rvf_run_;                  // guarded by rvf_session_mutex_; bumped by stops
    static RvfSessionListener* rvf_listener_;  // guarded by rvf_session_mutex_
    static std::atomic<HTTPRequestListener*> request_listener_;  // set under the mutex below
    // Shared while the request listener is called, unique to replace or
    // clear it: once cleared, no call on the old one is still running.
    static boost::shared_mutex request_listener_mutex_;
    static StreamingServer* instance_;  // guarded by singleton_mutex_
    static boost::mutex map_mutex_;
    static boost::mutex rvf_session_mutex_;
    // Held while the host hears a live-session notice; taken before
    // rvf_session_mutex_, never while holding it.
    static boost::recursive_mutex rvf_notice_mutex_;
    static boost::mutex singleton_mutex_;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
