#include "dms_streaming/GetServerSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "dms_streaming/ServiceLimits.h"
#include "streaming/HeaderUtils.h"
#include "streaming/ResponseBuilder.h"
#include "streaming/StreamingAPI.h"
#include "streaming/StreamingRecords.h"
#include "utils/Log.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace streaming = vrx_upnp::streaming;
using vrx_upnp::utils::VRXFileStream;
using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;

namespace {

std::atomic<int> g_reader_idle_limit_ms{static_cast<int>(kReaderIdleLimit.count())};

constexpr const char* kChunked = "chunked";
constexpr const char* kConnectionClose = "close";

}  // namespace

// control_ is declared first in the class, so it is already filled when the ids and the timer
// callback are read from it; the moved-from parameter must not be used for them. content_ shares
// ownership of the item, which keeps it alive for as long as the session.
GetServerSession::GetServerSession(SessionControl control, std::string const& ip, int const& port,
                                   std::string const& file_path, ContentInfoPtr& content)
    : control_(std::move(control)),
      server_id_(control_.server_id),
      session_id_(control_.session_id),
      ip_(ip),
      port_(port),
      file_path_(file_path),
      content_(content),
      idle_timer_(control_.expire_session) {
    if (content_ && content_->uri == kRvfUri) {
        is_rvf_ = true;
        rvf_.reset(new RvfLiveStream(control_));
        VRX_LOG(ADAPTATION, LEVEL_I, "Starting rvf session...");
    }
}

// handed_file_ is not closed here: once the first file piece was accepted, the streaming layer
// owns that descriptor. send_buffer_ can still hold the last chunked or ring piece.
GetServerSession::~GetServerSession() {
    state_ = kFailed;
    ReleaseRequestHeader();
    file_.Close();
    std::free(send_buffer_);
}

DlnaRequest GetServerSession::ViewOf(const streaming::ReqHeaderInfo* header) {
    DlnaRequest view;
    if (header == nullptr) {
        return view;
    }
    view.has_uri = header->uri != nullptr;
    view.http_1_1 = header->version == streaming::HTTP_1_1;
    view.has_host = header->host != nullptr;
    std::size_t count = 0;
    for (const streaming::stArgument* a = header->additional_headers; a != nullptr; a = a->next) {
        count += a->name != nullptr ? 1 : 0;
    }
    view.headers.reserve(count);  // one allocation at most, beyond kInlineHeaders
    for (const streaming::stArgument* a = header->additional_headers; a != nullptr; a = a->next) {
        if (a->name != nullptr) {
            view.headers.emplace_back(a->name, a->value != nullptr ? a->value : "");
        }
    }
    return view;
}

int GetServerSession::reader_idle_limit_ms() {
    return g_reader_idle_limit_ms.load();
}

void GetServerSession::set_reader_idle_limit_ms(int milliseconds) {
    g_reader_idle_limit_ms.store(milliseconds);
}

// Nulling the pointer keeps the destructor from freeing the same header again after an answer has
// released it.
void GetServerSession::ReleaseRequestHeader() {
    streaming::FreeRequestHeader(header_);
    header_ = nullptr;
}

void GetServerSession::StopSession() {
    if (control_.end_session) {
        control_.end_session();
    }
}

bool GetServerSession::HandleHeader(streaming::ReqHeaderInfo* header) {
    header_ = header;
    int status = 200;
    // One view for the checks and the answer: it shows header_'s texts,
    // so it is read only until header_ is released.
    const DlnaRequest request = ViewOf(header_);
    if (!ValidateHeader(request, status)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "ValidateHeader failed!");
        state_ = kFailed;
        SendErrorResponse(status);
        return false;
    }
    return SendResponseHeader(request);
}

bool GetServerSession::HandlePayload(void*, unsigned int const&, bool const&) {
    VRX_LOG(ADAPTATION, LEVEL_I, "HandlePayload It should not come here!");
    return true;
}

bool GetServerSession::StopTransfer(TransferStatus) {
    VRX_LOG(ADAPTATION, LEVEL_I, "Stop We have to implement");
    return true;
}

bool GetServerSession::GetUriLocation(std::string& uri, std::string& location) {
    uri = "/" + (content_ ? content_->uri : std::string());
    location = file_path_;
    return true;
}

// Reports no progress for downloads. `total` stays 0 until ResolveSpan has measured the file, and
// for a live recording throughout.
void GetServerSession::GetReceivedFileSize(long long& received, long long& total, bool& notify) {
    received = 0;
    total = file_size_;
    notify = false;
}

void GetServerSession::OnStartRecording() {
    VRX_LOG(ADAPTATION, LEVEL_D, "OnStartRecording");
}

void GetServerSession::OnStopRecording() {
    if (rvf_) {
        rvf_->OnStopRecording();
        return;
    }
    VRX_LOG(ADAPTATION, LEVEL_D, "OnStopRecording");
}

bool GetServerSession::OpenRvfFile() {
    if (rvf_ && rvf_->OpenRvfFile(file_path_)) {
        return true;
    }
    VRX_LOG(ADAPTATION, LEVEL_E, "RVF file open failed!");
    return false;
}

// The request header is freed first, so the version is a constant and not the client's. The
// response is marked as last because no body follows, and the session ends even when nothing could
// be sent.
bool GetServerSession::SendErrorResponse(int const& status) {
    ReleaseRequestHeader();
    streaming::ResponseBuilder response;
    bool sent = false;
    if (response.SetConnection(kConnectionClose)) {
        response.SetVersion(streaming::HTTP_1_1);
        response.SetStatus(static_cast<uint32_t>(status));
        sent = streaming::SendHTTPResponse(server_id_, session_id_, response.get(), true) == 0;
    }
    StopSession();
    if (!sent) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Response Sending Failed");
    }
    return sent;
}

void GetServerSession::AddHeader(std::string_view name, std::string_view value,
                                 streaming::ResponseBuilder& response) {
    if (!response.AddHeader(name, value)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Adding addtional header in response failed!");
    }
}

void GetServerSession::AddContentFeatures(const DlnaRequest& request,
                                          streaming::ResponseBuilder& response) {
    std::string_view ignored;
    if (!is_rvf_ && !FindDlnaHeader(request, kGetContentFeaturesHeader, ignored)) {
        return;
    }
    std::string_view value;
    if (GetContentFeatures(content_->protocol_info, content_->item_type, value)) {
        AddHeader(kContentFeaturesHeader, value, response);
    }
}

void GetServerSession::AddCaptionInfo(const DlnaRequest& request,
                                      streaming::ResponseBuilder& response) {
    if (!CheckCaptionInfo(request)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "CheckCaptionInfo failed!");
        return;
    }
    if (content_->item_type != profile_utils::Item::kVideo) {
        VRX_LOG(ADAPTATION, LEVEL_I, "Not a video to have subtitles!");
        return;
    }
    if (content_->subtitle_uri.empty()) {
        VRX_LOG(ADAPTATION, LEVEL_I, "empty subtitle path!");
        return;
    }
    AddHeader(kCaptionInfoHeader, FormCaptionInfoUrl(ip_, port_, content_->subtitle_uri), response);
}

int GetServerSession::ParseRanges(const DlnaRequest& request) {
    std::string_view range;
    if (!FindDlnaHeader(request, kRangeHeader, range)) {
        return 200;
    }
    int result = GetRangeList(range, ranges_);
    if (result != 200) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Invalid Range list!");
    }
    return result;
}

int GetServerSession::OpenSource() {
    if (is_rvf_) {
        // Live-recording stream: 206 without length, paced ring blocks.
        return OpenRvfFile() ? 200 : 503;
    }
    if (file_.Open(file_path_, VRXFileStream::kOpenRead) != 0) {
        // Without an answer the client would wait until it gives up.
        VRX_LOG(ADAPTATION, LEVEL_E, "Open for input media stream failed!");
        return 404;
    }
    VRX_LOG(ADAPTATION, LEVEL_S, "Opened input media file %s", file_path_.c_str());
    return 200;
}

// The verdict is the status CheckTransferMode writes, not its return value, which only decides
// whether a line is logged.
int GetServerSession::CheckDlnaRules(const DlnaRequest& request) {
    int status = 200;
    if (!CheckTransferMode(request, content_->item_type, status)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "CheckTransferMode Failed!");
    }
    return status;
}

int GetServerSession::BuildResponse(const DlnaRequest& request,
                                    streaming::ResponseBuilder& response) {
    if (!response.SetConnection(kConnectionClose) ||
        !response.SetContentType(content_->mime_type)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Memory allocation Failed!");
        return 500;
    }
    AddContentFeatures(request, response);
    const std::string_view mode = GetTransferModeValue(request, content_->mime_type);
    if (!mode.empty()) {
        AddHeader(kTransferModeHeader, mode, response);
    }
    AddCaptionInfo(request, response);
    return 200;
}

int GetServerSession::ResolveSpan(streaming::ResponseBuilder& response) {
    if (is_rvf_) {
        // Endless: no length, the body ends with the connection.
        response.SetStatus(206);
        response.SetVersion(header_->version);
        response.SetContentLength(0);
        return 206;
    }
    struct stat info;
    if (::fstat(file_.Descriptor(), &info) != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Failed to get file size!!!");
        file_size_ = 0;
    } else {
        file_size_ = static_cast<long long>(info.st_size);
    }
    response_kind_ = FindResponseByRangeList(ranges_);
    stRangeSpan span = ResolveRangeSpan(ranges_, file_size_);
    if (span.status != 200 && span.status != 206) {
        VRX_LOG(ADAPTATION, LEVEL_E, "OverlappedRangeHandling failed!");
        return span.status;
    }
    range_start_ = span.start;
    range_end_ = span.end;
    content_range_total_ = file_size_;
    response.SetStatus(static_cast<uint32_t>(span.status));
    response.SetContentLength(span.content_length);
    response.SetVersion(response_kind_ == kWholeFile ? header_->version : streaming::HTTP_1_1);
    if (span.content_range) {
        const ContentRangeText text =
            FormContentRange(range_start_, range_end_, content_range_total_);
        AddHeader("Content-Range", text.view(), response);
    }
    return span.status;
}

// Chunks are used only if an HTTP/1.1 request itself named the chunked coding. This has to run
// after ResolveSpan, because it replaces the content length set there with 0. It also selects the
// body path: chunked_ sends SendPayload through the buffer instead of the descriptor.
int GetServerSession::DecideChunking(streaming::ResponseBuilder& response) {
    if (is_rvf_ || header_->version != streaming::HTTP_1_1 ||
        !streaming::IsChunkedCoding(header_->transfer_encoding)) {
        return 200;
    }
    if (!response.SetTransferEncoding(kChunked)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Memory allocation Failed!");
        return 500;
    }
    response.SetContentLength(0);
    chunked_ = true;
    return 200;
}

bool GetServerSession::SendHead(streaming::ResponseBuilder& response) {
    VRX_LOG(ADAPTATION, LEVEL_I, "Response status code: %u with content-type: %s",
            response.get()->status_code, content_->mime_type.c_str());
    // Read now, because the next line frees the header.
    const bool head = header_->request_type == vrx_upnp::utils::HTTP_HEAD;
    ReleaseRequestHeader();
    if (head) {
        file_.Close();
        if (rvf_) {
            rvf_->Close();
        }
    }
    // Started before the head goes out, so a client that takes nothing at all is also ended. The
    // live recording has no idle limit here.
    if (!head && !is_rvf_) {
        idle_timer_.Restart(reader_idle_limit_ms());
    }
    int sent = streaming::SendHTTPResponse(server_id_, session_id_, response.get(), head);
    if (sent != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "SendHTTPResponse failed for HEAD/GET request!");
    }
    if (head || sent != 0) {
        // No payload follows, so no later callback would end the session.
        StopSession();
    }
    return true;
}

bool GetServerSession::SendResponseHeader(const DlnaRequest& request) {
    streaming::ResponseBuilder response;
    // Each step answers 200 to go on, or the status of the error answer.
    int status = ParseRanges(request);
    if (status == 200) {
        status = OpenSource();
    }
    if (status == 200) {
        status = CheckDlnaRules(request);
    }
    if (status == 200) {
        status = response.ok() ? BuildResponse(request, response) : 500;
    }
    if (status == 200) {
        status = ResolveSpan(response);
    }
    if (status == 200 || status == 206) {
        status = DecideChunking(response);
    }
    if (status != 200) {
        state_ = kFailed;
        SendErrorResponse(status);
        return false;
    }
    return SendHead(response);
}

bool GetServerSession::SendResponse() {
    if (!is_rvf_) {
        return SendPayload();
    }
    if (send_buffer_ == nullptr) {
        send_buffer_ = static_cast<char*>(std::malloc(static_cast<size_t>(read_size_) + 1));
        if (send_buffer_ == nullptr) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Memory allocation failed!");
            EndResponse("SendHTTPPayload failed!!!");
            return false;
        }
    }
    long long count = 0;
    switch (rvf_->ProducePiece(send_buffer_, read_size_, count)) {
        case RvfLiveStream::Piece::kPending:
            // The stream resumes the session on this connection's worker.
            return true;
        case RvfLiveStream::Piece::kFailed:
            EndResponse("SendHTTPPayload failed!!!");
            return false;
        case RvfLiveStream::Piece::kReady:
            break;
    }
    VRX_LOG(ADAPTATION, LEVEL_D, "Sending data to client");
    if (streaming::SendHTTPPayload(server_id_, session_id_, send_buffer_,
                                   static_cast<unsigned int>(count), false) != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "SendHTTPPayload failed!");
        StopSession();
        return false;
    }
    return true;
}

// The empty write flagged as last is what closes the body for the streaming layer.
// `send_failure_text` is logged only if that write fails; it does not tell why the response ended.
void GetServerSession::EndResponse(const char* send_failure_text) {
    file_.Close();
    if (streaming::SendHTTPPayload(server_id_, session_id_, nullptr, 0, true) != 0) {
        VRX_LOG(ADAPTATION, LEVEL_D, "%s", send_failure_text);
    }
    StopSession();
}

// True means the response has been ended here and the caller must send nothing more. After the
// first file piece file_ no longer holds the descriptor, so handed_file_ has to count as open too.
// For a span of 0 to 99 the body is done once range_start_ reaches 100.
bool GetServerSession::BodyEnded() {
    if (!file_.IsOpen() && handed_file_ < 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "file already got closed!");
        EndResponse("SendHTTPPayload failed!!!");
        return true;
    }
    if (range_start_ > range_end_) {
        // Every byte is out: the empty last write ends the response.
        VRX_LOG(ADAPTATION, LEVEL_S, "End of response of session %d", session_id_);
        idle_timer_.Cancel();
        EndResponse("Send HTTP Payload failed.");
        return true;
    }
    return false;
}

// Has to arrive before the SendResponse call that follows the piece, since SendFilePiece compares
// this count with the length it asked for. The other body paths do not read it.
void GetServerSession::OnPayloadSent(unsigned int sent) {
    last_sent_ = sent;
}

bool GetServerSession::SendFilePiece() {
    if (file_piece_ > 0) {
        const unsigned int asked = file_piece_;
        file_piece_ = 0;
        if (last_sent_ < asked) {
            // The file shrank under the session: the body ends as after a
            // failed read.
            VRX_LOG(ADAPTATION, LEVEL_E, "File read error!");
            EndResponse("Send HTTP Payload failed.");
            return false;
        }
        range_start_ += asked;
    }
    if (BodyEnded()) {
        return true;
    }
    idle_timer_.Restart(reader_idle_limit_ms());
    // Everything is set before the piece is queued: its payload_sent may
    // run on another thread before SendHTTPFilePayload returns.
    const bool first = handed_file_ < 0;
    if (first) {
        handed_file_ = file_.Release();
    }
    file_piece_ = static_cast<unsigned int>(
        std::min<long long>(kFilePieceBytes, range_end_ - range_start_ + 1));
    last_sent_ = 0;
    // The piece that ends the range ends the body: the close follows its
    // bytes at once, and no payload_sent comes back for it.
    const bool last = range_end_ - range_start_ < file_piece_;
    if (last) {
        VRX_LOG(ADAPTATION, LEVEL_S, "End of response of session %d", session_id_);
        idle_timer_.Cancel();
    }
    VRX_LOG(ADAPTATION, LEVEL_D, "Sending data to client");
    if (streaming::SendHTTPFilePayload(server_id_, session_id_, handed_file_, range_start_,
                                       file_piece_, last) != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "SendHTTPPayload failed!");
        if (first) {
            // Refused, so still ours to close.
            ::close(handed_file_);
        }
        handed_file_ = -1;
        file_piece_ = 0;
        StopSession();
        return false;
    }
    if (last) {
        StopSession();
    }
    return true;
}

// A chunked piece may take two calls. If the socket has no room, the first call asks for a notice
// and returns without a buffer; the call after the notice reads and sends.
bool GetServerSession::SendPayload() {
    if (!chunked_) {
        return SendFilePiece();
    }
    // The piece just written has left our hands.
    std::free(send_buffer_);
    send_buffer_ = nullptr;
    if (BodyEnded()) {
        return true;
    }
    unsigned int room = 0;
    // A failed query counts as a full socket, so the session waits for a notice instead of
    // guessing a size.
    if (streaming::GetSendRoom(server_id_, session_id_, &room) != 0) {
        room = 0;
    }
    idle_timer_.Restart(reader_idle_limit_ms());
    // after_notice_ lets the call after a notice go on even if the room still reads 0; without it
    // the session could ask for notices again and again and send nothing.
    if (room == 0 && !after_notice_) {
        // The socket is full (a paused player): wait for it holding no
        // piece, and read the next one once it takes more.
        after_notice_ = true;
        if (streaming::NotifyWhenWritable(server_id_, session_id_) != 0) {
            VRX_LOG(ADAPTATION, LEVEL_E, "SendHTTPPayload failed!");
            StopSession();
            return false;
        }
        return true;
    }
    after_notice_ = false;
    // A piece the socket takes at once, never more than what is left of
    // the response nor than kFileReadSize.
    const long long limit =
        std::min<long long>(std::min<long long>(read_size_, range_end_ - range_start_ + 1),
                            std::max<long long>(room, kMinPieceBytes));
    // With plenty left, a room of 100,000 gives a 100,000-byte piece and a room of 5,000 is raised
    // to 16,384; with 700 bytes left the piece is 700. BodyEnded has ruled out an empty rest, so
    // the size is at least 1.
    send_buffer_ = static_cast<char*>(std::malloc(static_cast<size_t>(limit)));
    if (send_buffer_ == nullptr) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Memory allocation failed!");
        EndResponse("SendHTTPPayload failed!!!");
        return false;
    }
    long long count = 0;
    // On false the response has already been ended, so no second ending is sent from here.
    if (!SeekResponseHandling(send_buffer_, limit, count)) {
        VRX_LOG(ADAPTATION, LEVEL_E, "SeekResponseHandling failed!");
        return false;
    }
    VRX_LOG(ADAPTATION, LEVEL_D, "Sending data to client");
    // The buffer is kept after this call and freed at the start of the next one, when the piece
    // has been written.
    if (streaming::SendHTTPPayload(server_id_, session_id_, send_buffer_,
                                   static_cast<unsigned int>(count), false) != 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "SendHTTPPayload failed!");
        StopSession();
        return false;
    }
    return true;
}

bool GetServerSession::SeekResponseHandling(char* buffer, long long limit, long long& count) {
    if (range_start_ > range_end_) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Invalid Range values!");
        EndResponse("Send HTTP Payload failed.");
        return false;
    }
    ssize_t read;
    do {
        // Reads at an explicit offset, so no file position has to be kept in step with
        // range_start_. A read cut short by a signal before any data is simply repeated.
        read = ::pread(file_.Descriptor(), buffer, static_cast<size_t>(limit),
                       static_cast<off_t>(range_start_));
    } while (read == -1 && errno == EINTR);
    if (read <= 0) {
        // A failing read, or a file that shrank under the session: end the
        // body rather than send a negative count or repeat an empty piece.
        VRX_LOG(ADAPTATION, LEVEL_E, "File read error!");
        EndResponse("Send HTTP Payload failed.");
        return false;
    }
    // A short read is fine: if 16,384 bytes were asked for and 4,096 came, the cursor moves by
    // 4,096 and the next piece starts there.
    count = read;
    range_start_ += count;
    return true;
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
