#ifndef VRX_DMS_STREAMING_HTTPPOSTSERVERSESSION_H
#define VRX_DMS_STREAMING_HTTPPOSTSERVERSESSION_H

#include <string>

#include "dms_streaming/DmsTypes.h"
#include "dms_streaming/StreamingServerInterface.h"
#include "utils/VRXFileStream.h"

namespace mediasharedevice {
namespace dms_streaming {

// Receives one POST upload to an announced target and appends its body to
// the target file. Answers 100 first when the request has an Expect
// header, 200 after the last piece, 500 on failure. Progress is worth a
// notice when more than a thousandth of the file (or, with the size
// unknown, more than 1000000 bytes) arrived since the last one.
class HttpPostServerSession : public StreamingServerInterface {
  public:
    // Progress step for uploads of unknown size.
    static constexpr long long kUnknownSizeNotifyBytes = 1000000;

    HttpPostServerSession(int const& server_id, int const& session_id, std::string const& uri,
                          std::string const& location, long long const& size);
    ~HttpPostServerSession() override;

    bool HandleHeader(vrx_upnp::streaming::ReqHeaderInfo* header) override;
    bool HandlePayload(void* data, unsigned int const& length, bool const& last) override;
    bool SendResponse() override;
    // Any status but completed answers 500.
    bool StopTransfer(TransferStatus status) override;
    bool GetUriLocation(std::string& uri, std::string& location) override;
    void GetReceivedFileSize(long long& received, long long& total, bool& notify) override;
    void OnStartRecording() override {}
    void OnStopRecording() override {}

    // True until the upload completed or failed.
    bool IsReceiving() const { return status_ == kTransferStarted; }

  private:
    bool StoreContent(void* data, unsigned int const& length);
    void SendStatus(unsigned int status, bool last, bool& sent);

    int server_id_;
    int session_id_;
    vrx_upnp::utils::VRXFileStream file_;
    std::string uri_;
    std::string location_;
    TransferStatus status_ = kTransferStarted;
    long long total_size_ = 0;
    long long received_size_ = 0;
    long long declared_size_ = 0;
    long long last_notified_size_ = 0;
    long long file_end_ = 0;  // where the next byte must land in the file
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
