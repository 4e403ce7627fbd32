#ifndef VRX_DMS_STREAMING_GETSERVERSESSION_H
#define VRX_DMS_STREAMING_GETSERVERSESSION_H

#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "dms_streaming/DlnaHeaderRules.h"
#include "dms_streaming/DmsTypes.h"
#include "dms_streaming/RangeHandling.h"
#include "dms_streaming/RvfLiveStream.h"
#include "dms_streaming/SessionControl.h"
#include "dms_streaming/SessionIdleTimer.h"
#include "dms_streaming/StreamingServerInterface.h"
#include "streaming/ResponseBuilder.h"
#include "streaming/StreamingTypes.h"
#include "utils/Export.h"
#include "utils/VRXFileStream.h"

namespace mediasharedevice {
namespace dms_streaming {

// Serves one GET or HEAD request for one registered item: checks the DLNA
// request headers, answers with the whole file or a byte range and the DLNA
// response fields, then sends the body in pieces (kFilePieceBytes straight
// from the file, kFileReadSize through a buffer for a chunked answer), one
// piece each time the streaming layer reports the last one written.
// Each piece is sized to what the socket takes at once (GetSendRoom) and
// released once written; when the socket is full the session waits for it
// to take more (NotifyWhenWritable) before it reads the next piece, so a
// reader that stopped reading (a paused player) holds no piece. The body
// ends with an empty last write. A reader that takes nothing for
// reader_idle_limit_ms() (15 minutes: longer than a player stays paused)
// is ended, its connection closed.
//
// Every error answer (400, 404, 406, 416, 500, 503) carries
// "Connection: close" and ends the session through its control; so does
// the end of a response, HEAD included. The live-recording item
// ("livestream.avi") gets one endless 206 answer of ring blocks
// (RvfLiveStream); 503 when its ring file cannot be opened.
class VRX_API GetServerSession : public StreamingServerInterface {
  public:
    static constexpr int kFileReadSize = 0x400000;
    // A piece sent straight from the file (sendfile). Smaller than a
    // buffered piece: each sendfile copies for a shorter spell, and the
    // socket holds less that is not sent yet.
    static constexpr unsigned int kFilePieceBytes = 2 * 1024 * 1024;
    // Smallest piece once the socket said it takes more.
    static constexpr int kMinPieceBytes = 16 * 1024;

    // `control` names the session and ends it; the session never removes
    // itself otherwise.
    GetServerSession(SessionControl control, std::string const& ip, int const& port,
                     std::string const& file_path, ContentInfoPtr& content);
    ~GetServerSession() override;

    bool HandleHeader(vrx_upnp::streaming::ReqHeaderInfo* header) override;
    bool HandlePayload(void* data, unsigned int const& length, bool const& last) override;
    bool SendResponse() override;
    void OnPayloadSent(unsigned int sent) override;
    bool StopTransfer(TransferStatus status) override;
    bool GetUriLocation(std::string& uri, std::string& location) override;
    void GetReceivedFileSize(long long& received, long long& total, bool& notify) override;
    void OnStartRecording() override;
    void OnStopRecording() override;

    // What the DLNA checks read of a request head.
    static DlnaRequest ViewOf(const vrx_upnp::streaming::ReqHeaderInfo* header);

    // The limit in force (kReaderIdleLimit unless changed); tests shorten
    // it. Applies to sessions that start a wait afterwards.
    static int reader_idle_limit_ms();
    static void set_reader_idle_limit_ms(int milliseconds);

  private:
    enum State { kActive = 0, kFailed = 2 };

    // The answer's head, in the order a reader follows: each step returns
    // 200 (206 for a span) to go on, or the status of the error answer.
    bool SendResponseHeader(const DlnaRequest& request);
    int ParseRanges(const DlnaRequest& request);
    int OpenSource();
    int CheckDlnaRules(const DlnaRequest& request);
    int BuildResponse(const DlnaRequest& request, vrx_upnp::streaming::ResponseBuilder& response);
    int ResolveSpan(vrx_upnp::streaming::ResponseBuilder& response);
    int DecideChunking(vrx_upnp::streaming::ResponseBuilder& response);
    bool SendHead(vrx_upnp::streaming::ResponseBuilder& response);
    bool SendErrorResponse(int const& status);
    bool SendPayload();
    // The body of a plain (not chunked) answer, straight from the file:
    // the kernel copies it to the socket (sendfile), no piece is held.
    bool SendFilePiece();
    // Ends the response when the file is closed or every byte is out.
    bool BodyEnded();
    // Reads at most `limit` bytes of the range into `buffer`; false (the
    // response ended) when nothing can be read.
    bool SeekResponseHandling(char* buffer, long long limit, long long& count);
    // Closes the file and ends the body with an empty last piece.
    void EndResponse(const char* send_failure_text);
    void StopSession();
    void AddContentFeatures(const DlnaRequest& request,
                            vrx_upnp::streaming::ResponseBuilder& response);
    void AddCaptionInfo(const DlnaRequest& request, vrx_upnp::streaming::ResponseBuilder& response);
    // Appends a header; a failed copy is logged and the answer goes on.
    static void AddHeader(std::string_view name, std::string_view value,
                          vrx_upnp::streaming::ResponseBuilder& response);
    void ReleaseRequestHeader();

    // Live-recording stream: the ring file is opened here and its blocks
    // are pumped from SendResponse, which the stream's waits call again
    // when they are over.
    bool OpenRvfFile();

    SessionControl control_;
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
    bool after_notice_ = false;  // the socket has just said it takes more
    SessionIdleTimer idle_timer_;
    std::unique_ptr<RvfLiveStream> rvf_;  // the live-recording item only
    std::list<stRangeInfo> ranges_;
    bool chunked_ = false;         // chunked answer: pieces go through a buffer
    unsigned int file_piece_ = 0;  // length of the file piece in flight
    unsigned int last_sent_ = 0;   // what the streaming layer reported for it
    int handed_file_ = -1;         // file_'s descriptor, taken out for the streaming layer
};

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
