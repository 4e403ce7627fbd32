#ifndef VRX_DMS_STREAMING_HTTPREQUESTLISTENER_H
#define VRX_DMS_STREAMING_HTTPREQUESTLISTENER_H

#include <string>

#include "dms_streaming/DmsTypes.h"
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// The host's side of requests and uploads. Called on any service thread.
class VRX_API HTTPRequestListener {
  public:
    virtual ~HTTPRequestListener() {}
    // For a path not yet in the content table: a new FileInfo the caller
    // deletes, or null when the host does not serve `path`.
    virtual FileInfo* OnRequestReceived(std::string const& path) = 0;
    virtual void OnFileReceiveFailed(std::string const& uri, std::string const& location) = 0;
    virtual void OnFileReceiveProgressUpdated(std::string const& uri, std::string const& location,
                                              long long received, long long total) = 0;
    virtual void OnFileReceiveCompleted(std::string const& uri, std::string const& location) = 0;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
