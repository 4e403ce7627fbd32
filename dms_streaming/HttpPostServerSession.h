#ifndef VRX_DMS_STREAMING_HTTPPOSTSERVERSESSION_H
#define VRX_DMS_STREAMING_HTTPPOSTSERVERSESSION_H

#include <functional>
#include <string>

#include "dms_streaming/DmsTypes.h"
#include "dms_streaming/StreamingServerInterface.h"
#include "utils/Export.h"
#include "utils/VRXFileStream.h"

namespace mediasharedevice {
namespace dms_streaming {

// Receives one POST upload to an announced target and writes its body to
// the target file, from the file's start: the first body byte truncates
// it, so a retry after a cut-off upload never appends to the partial file.
// Answers 100 first when the request has an Expect header, 200 after the
// last piece, 500 on failure, and 413 (a failure too) for a body longer
// than the announced size. Progress is worth a notice when more than a
// thousandth of the file (or, with the size unknown, more than 1000000
// bytes) arrived since the last one.
class VRX_API HttpPostServerSession : public StreamingServerInterface {
  public:
    // Progress step for uploads of unknown size.
    static constexpr long long kUnknownSizeNotifyBytes = 1000000;

    // `on_end` runs once, when the session is destroyed, with true when the
    // upload completed.
    HttpPostServerSession(int const& server_id, int const& session_id, std::string const& uri,
                          std::string const& location, long long const& size,
                          std::function<void(bool)> on_end = std::function<void(bool)>());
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

    // The upload behind `session`, or null for any other session.
    static HttpPostServerSession* Of(StreamingServerInterface* session) {
        return dynamic_cast<HttpPostServerSession*>(session);
    }

    // True until the upload completed or failed.
    bool IsReceiving() const { return status_ == kTransferStarted; }
    // True once the last piece is stored and the 200 handed over.
    bool IsCompleted() const { return status_ == kTransferCompleted; }

  private:
    // True when `more` bytes would go past the announced size.
    bool BeyondAnnouncedSize(long long more) const;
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
    unsigned int failure_status_ = 500;
    std::function<void(bool)> on_end_;
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
