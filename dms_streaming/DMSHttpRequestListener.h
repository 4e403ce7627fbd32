#ifndef VRX_DMS_STREAMING_DMSHTTPREQUESTLISTENER_H
#define VRX_DMS_STREAMING_DMSHTTPREQUESTLISTENER_H

#include "dms_streaming/HTTPRequestListener.h"

namespace mediasharedevice {
namespace dms_streaming {

// Turns the listener calls into calls of the host's request table (the
// table set by SetRequestReceivedListener). Null entries are skipped.
class DMSHttpRequestListener : public HTTPRequestListener {
  public:
    FileInfo* OnRequestReceived(std::string const& path) override;
    void OnFileReceiveFailed(std::string const& uri, std::string const& location) override;
    void OnFileReceiveProgressUpdated(std::string const& uri, std::string const& location,
                                      long long received, long long total) override;
    void OnFileReceiveCompleted(std::string const& uri, std::string const& location) override;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
