#ifndef VRX_DMS_STREAMING_GETSERVERSESSION_H
#define VRX_DMS_STREAMING_GETSERVERSESSION_H

#include <list>
#include <string>

#include "dms_streaming/DlnaHeaderRules.h"
#include "dms_streaming/DmsTypes.h"
#include "dms_streaming/RangeHandling.h"
#include "dms_streaming/StreamingServerInterface.h"
#include "streaming/StreamingTypes.h"
#include "utils/VRXFileStream.h"

namespace mediasharedevice {
namespace dms_streaming {

// Serves one GET or HEAD request for one registered item: checks the DLNA
// request headers, answers with the whole file or a byte range and the DLNA
// response fields, then sends the body in pieces of at most kFileReadSize,
// one piece each time the streaming layer reports the last one written.
//
// Every error answer (400, 404, 406, 416, 500, 503) carries
// "Connection: close" and removes the session from the registry; so does
// the end of a response, HEAD included. The live-recording item
// ("livestream.avi") is answered 503 until its stream is served.
class GetServerSession : public StreamingServerInterface {
  public:
    static constexpr int kFileReadSize = 0x400000;

    GetServerSession(int const& server_id, int const& session_id, std::string const& ip,
                     int const& port, std::string const& file_path, ContentInfoPtr& content);
    ~GetServerSession() override;

    bool HandleHeader(vrx_upnp::streaming::ReqHeaderInfo* header) override;
    bool HandlePayload(void* data, unsigned int const& length, bool const& last) override;
    bool SendResponse() override;
    bool StopTransfer(TransferStatus status) override;
    bool GetUriLocation(std::string& uri, std::string& location) override;
    void GetReceivedFileSize(long long& received, long long& total, bool& notify) override;
    void OnStartRecording() override;
    void OnStopRecording() override;

    // What the DLNA checks read of a request head.
    static DlnaRequest ViewOf(const vrx_upnp::streaming::ReqHeaderInfo* header);

  private:
    enum State { kActive = 0, kFailed = 2 };

    bool SendResponseHeader();
    bool SendErrorResponse(int const& status);
    bool SendPayload();
    bool SeekResponseHandling(long long& length, long long& count, bool& last);
    // Closes the file and ends the body with an empty last piece.
    void EndResponse(const char* send_failure_text);
    void StopSession();
    bool AddContentFeaturesInResponseHeader(const DlnaRequest& request,
                                            vrx_upnp::streaming::ResHeaderInfo* response);
    bool AddCaptionInfoInResponseHeader(const DlnaRequest& request,
                                        vrx_upnp::streaming::ResHeaderInfo* response);
    static bool AddAdditionalHeaderInResponse(std::string const& name, std::string const& value,
                                              vrx_upnp::streaming::ResHeaderInfo* response);
    void ReleaseRequestHeader();

    // Live-recording stream: the ring file is opened here and its blocks
    // are pumped from SendResponse. Not served yet: false.
    bool OpenRvfFile();

    int server_id_;
    int session_id_;
    std::string ip_;
    int port_;
    vrx_upnp::utils::VRXFileStream file_;
    char* send_buffer_ = nullptr;  // malloc'ed; the last piece hands it to the streaming layer
    int read_size_ = kFileReadSize;
    long long range_start_ = 0;
    long long range_end_ = -1;
    long long content_range_total_ = 0;
    long long file_size_ = 0;
    int response_kind_ = kWholeFile;
    std::string file_path_;
    ContentInfoPtr content_;
    int state_ = kActive;
    vrx_upnp::streaming::ReqHeaderInfo* header_ = nullptr;
    bool is_rvf_ = false;
    std::list<stRangeInfo> ranges_;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
