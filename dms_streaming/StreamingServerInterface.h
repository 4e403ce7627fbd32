#ifndef VRX_DMS_STREAMING_STREAMINGSERVERINTERFACE_H
#define VRX_DMS_STREAMING_STREAMINGSERVERINTERFACE_H

#include <string>

#include "dms_streaming/DmsTypes.h"
#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace mediasharedevice {
namespace dms_streaming {

// One request of the media service: a GET/HEAD session or an upload. The
// streaming server owns the sessions and calls them on the streaming
// threads, one call at a time per session.
class VRX_API StreamingServerInterface {
  public:
    virtual ~StreamingServerInterface() {}
    // Takes over `header`. Answers, or prepares the answer; false on failure.
    virtual bool HandleHeader(vrx_upnp::streaming::ReqHeaderInfo* header) = 0;
    // One piece of request body (not taken over).
    virtual bool HandlePayload(void* data, unsigned int const& length, bool const& last) = 0;
    // The streaming layer sent what the session handed it last.
    virtual bool SendResponse() = 0;
    // The streaming layer's count for the piece just written, before the
    // SendResponse that follows it.
    virtual void OnPayloadSent(unsigned int sent) { (void)sent; }
    virtual bool StopTransfer(TransferStatus status) = 0;
    // `uri` begins with '/'; `location` is the file of the session.
    virtual bool GetUriLocation(std::string& uri, std::string& location) = 0;
    // Upload progress; `notify` tells whether the host should hear of it.
    virtual void GetReceivedFileSize(long long& received, long long& total, bool& notify) = 0;
    virtual void OnStartRecording() = 0;
    virtual void OnStopRecording() = 0;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
