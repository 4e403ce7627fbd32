/*
 * Receives one upload into a file and answers its sender. HandleHeader compares the declared
 * length with the announced size and answers 100 if the client waits for it; HandlePayload then
 * stores the pieces in order and answers 200 after the last. Failures in these steps go through
 * StopTransfer, which sends failure_status_, so a more exact status must be set before that call.
 * The final outcome reaches on_end_ only when the session is destroyed.
 */
#include "dms_streaming/HttpPostServerSession.h"

#include <unistd.h>

#include "streaming/ResponseBuilder.h"
#include "streaming/StreamingAPI.h"
#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace streaming = vrx_upnp::streaming;
using vrx_upnp::utils::VRXFileStream;
using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;

namespace {

// Attempts to finish one piece after short writes before giving up.
constexpr int kMaxWriteAttempts = 8;

}  // namespace

HttpPostServerSession::HttpPostServerSession(int const& server_id, int const& session_id,
                                             std::string const& uri, std::string const& location,
                                             long long const& size,
                                             std::function<void(bool)> on_end)
    : server_id_(server_id),
      session_id_(session_id),
      uri_(uri),
      location_(location),
      declared_size_(size),
      on_end_(std::move(on_end)) {}

// Reports true only for a completed transfer, so an upload that was cut off without any
// StopTransfer counts as failed. The file is closed first, so the callback finds it released.
HttpPostServerSession::~HttpPostServerSession() {
    file_.Close();
    if (on_end_) {
        on_end_(status_ == kTransferCompleted);
    }
}

// Compares with what is left rather than adding to received_size_, so a huge `more` cannot
// overflow the sum. With 1000 announced and 900 received, 100 more bytes pass and 101 do not.
bool HttpPostServerSession::BeyondAnnouncedSize(long long more) const {
    // An announced size is the most the host makes room for; without one
    // (0) the body is taken whatever its length.
    return declared_size_ > 0 && more > declared_size_ - received_size_;
}

void HttpPostServerSession::SendStatus(unsigned int status, bool last, bool& sent) {
    streaming::ResponseBuilder response;
    sent = false;
    if (!response.ok()) {
        return;
    }
    response.SetVersion(streaming::HTTP_1_1);
    response.SetStatus(status);
    sent = streaming::SendHTTPResponse(server_id_, session_id_, response.get(), last) == 0;
}

// Owns and frees a non-null `header`, so the length and the Expect flag are taken out first. A
// null one is refused without an answer.
bool HttpPostServerSession::HandleHeader(streaming::ReqHeaderInfo* header) {
    if (header == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Invalid params\n");
        return false;
    }
    total_size_ = header->content_length;
    VRX_LOG(ADAPTATION, LEVEL_I, "total_file_size in POST request = %lld",
            static_cast<long long>(total_size_));
    bool expect = header->expect != nullptr;
    streaming::FreeRequestHeader(header);
    if (BeyondAnnouncedSize(total_size_)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Upload of %lld bytes exceeds the announced %lld",
                static_cast<long long>(total_size_), declared_size_);
        failure_status_ = 413;
        StopTransfer(kTransferFailed);
        return false;
    }
    // Any Expect value counts. The 100 is not marked as last because the final status is still to
    // come on the same request.
    if (expect) {
        bool sent = false;
        SendStatus(100, false, sent);
        if (!sent) {
            VRX_LOG(ADAPTATION, LEVEL_E, " SendHTTPResponse failed\n");
            file_.Close();
            StopTransfer(kTransferFailed);
            return false;
        }
    }
    return true;
}

bool HttpPostServerSession::HandlePayload(void* data, unsigned int const& length,
                                          bool const& last) {
    if (status_ == kTransferStopped || status_ == kTransferFailed || status_ == kTransferAborted) {
        VRX_LOG(ADAPTATION, LEVEL_I, " Transfer has been stopped!\n");
        return false;
    }
    // Checked for each piece as well, because the request's own length may be absent or smaller
    // than what really arrives.
    if (length != 0 && BeyondAnnouncedSize(length)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Upload exceeds the announced %lld bytes", declared_size_);
        file_.Close();
        failure_status_ = 413;
        StopTransfer(kTransferFailed);
        return false;
    }
    if (length != 0 && !StoreContent(data, length)) {
        file_.Close();
        StopTransfer(kTransferFailed);
        return false;
    }
    if (!last) {
        return true;
    }
    // The file is closed before the 200 goes out. If that answer cannot be sent, the upload counts
    // as failed although its bytes are stored.
    file_.Close();
    bool sent = false;
    SendStatus(200, true, sent);
    if (!sent) {
        VRX_LOG(ADAPTATION, LEVEL_E, "SendHTTPResponse failed\n");
        StopTransfer(kTransferFailed);
        return false;
    }
    StopTransfer(kTransferCompleted);
    return true;
}

// file_end_ is the file size known so far and `target` the size once this piece is in. If 1000
// bytes go to a file of 5000 and the size then reads 5600, `done` becomes 600 and the next round
// writes the remaining 400. A round that adds nothing fails at once, and eight writes are the most
// one piece gets.
bool HttpPostServerSession::StoreContent(void* data, unsigned int const& length) {
    if (!file_.IsOpen()) {
        // Each upload writes the file from its start, so that a completed
        // upload is exactly the bytes sent.
        if (file_.Open(location_, VRXFileStream::kOpenAppendCreate) != 0 ||
            ::truncate(location_.c_str(), 0) != 0 || file_.GetSize(file_end_) != 0) {
            VRX_LOG(ADAPTATION, LEVEL_E, "File open error");
            file_.Close();
            return false;
        }
    }
    received_size_ += length;
    // The file stream counts a short write as success; the file's size
    // shows what really landed, and the rest is written again.
    const char* bytes = static_cast<const char*>(data);
    long long target = file_end_ + length;
    for (int attempt = 0; file_end_ < target; ++attempt) {
        long long done = length - (target - file_end_);
        long long size = 0;
        if (attempt == kMaxWriteAttempts ||
            file_.WriteBuffer(static_cast<int>(length - done), bytes + done) != 0 ||
            file_.GetSize(size) != 0 || size <= file_end_) {
            VRX_LOG(ADAPTATION, LEVEL_E, "fwrite failed");
            return false;
        }
        file_end_ = size;
    }
    VRX_LOG(ADAPTATION, LEVEL_I, "bytes written in file [%u] total_received [%lld]", length,
            received_size_);
    return true;
}

bool HttpPostServerSession::SendResponse() {
    return true;
}

// Every status but kTransferCompleted sends failure_status_ as the final answer. The 200 of a
// completed upload has already been sent by HandlePayload.
bool HttpPostServerSession::StopTransfer(TransferStatus status) {
    status_ = status;
    if (status != kTransferCompleted) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Error: Transfer failed!");
        bool ignored = false;
        SendStatus(failure_status_, true, ignored);
    } else {
        VRX_LOG(ADAPTATION, LEVEL_I, "Transfer Completed");
    }
    return true;
}

bool HttpPostServerSession::GetUriLocation(std::string& uri, std::string& location) {
    uri = "/" + uri_;
    location = location_;
    return true;
}

// `notify` is only ever set to true here, so the caller must clear it first. The total falls back
// to the announced size, and to -1 if that is unknown too; progress is then reported by bytes
// instead of share.
void HttpPostServerSession::GetReceivedFileSize(long long& received, long long& total,
                                                bool& notify) {
    received = received_size_;
    if (total_size_ < 1) {
        total_size_ = declared_size_;
    }
    total = total_size_;
    if (total_size_ < 1) {
        if (received_size_ - last_notified_size_ > kUnknownSizeNotifyBytes) {
            notify = true;
            last_notified_size_ = received_size_;
        }
        total = -1;
        return;
    }
    double change = static_cast<double>(received_size_ - last_notified_size_) /
                    static_cast<double>(total_size_);
    VRX_LOG(ADAPTATION, LEVEL_D, "percentage_change = [%lf]", change * 100);
    // The step is a tenth of a percent since the last notice: of 1,000,000 bytes, 2,000 new ones
    // make 0.2 and notify, while 500 make 0.05 and keep adding up.
    if (change * 100 > 0.1) {
        notify = true;
        last_notified_size_ = received_size_;
    }
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
