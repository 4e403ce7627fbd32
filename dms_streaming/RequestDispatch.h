#ifndef VRX_DMS_STREAMING_REQUESTDISPATCH_H
#define VRX_DMS_STREAMING_REQUESTDISPATCH_H

#include <boost/shared_ptr.hpp>
#include <string>

#include "dms_streaming/DmsTypes.h"
#include "dms_streaming/StreamingServerInterface.h"
#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

struct ServiceTables;

// Turns one request head into a session of the registry, or answers it at
// once: no listener yet 503, bad path 400, all places taken (or all of
// the client address's) 503, upload
// target busy 503, other methods 400/405 (with "Allow"), unknown item 404,
// live slot taken 400. Every early answer releases what it claimed.
class VRX_API RequestDispatch {
  public:
    using SessionPtr = boost::shared_ptr<StreamingServerInterface>;

    // The streaming layer's request_received: takes over `header` and `body`.
    static void Dispatch(int server_id, int session_id, vrx_upnp::streaming::ReqHeaderInfo* header,
                         void* body, unsigned int body_length, bool last);

    // Cuts the URI at '?' or '#', percent-decodes it in place and turns it
    // into the content-table key. False for an empty result.
    static bool GetPath(char* uri, std::string& path);

    // A head with HTTP/1.1, `status`, "Connection: close" (and "Allow" when
    // given) and no body, as the last message of the exchange.
    static void SendErrorResponse(int status, int server_id, int session_id,
                                  char const* allow = nullptr);

  private:
    static ServiceTables& Tables();
    // The item for `path` (the host is asked when it is not known yet);
    // false with the status of the answer otherwise.
    static bool LookUpItem(std::string const& path, bool download, ContentInfoPtr& entry,
                           int& status);
    // The session for a request that passed the checks; null when there
    // is none for it.
    static SessionPtr CreateSession(int server_id, int session_id, ContentInfoPtr const& entry,
                                    bool download, ContentInfoPtr& upload);
    // Hands the head (and the body that came with it) to the new session.
    static void StartSession(int server_id, int session_id, SessionPtr const& session,
                             vrx_upnp::streaming::ReqHeaderInfo* header, void* body,
                             unsigned int body_length, bool last);
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
