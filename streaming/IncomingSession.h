#ifndef VRX_STREAMING_INCOMINGSESSION_H
#define VRX_STREAMING_INCOMINGSESSION_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "streaming/HeaderUtils.h"
#include "streaming/StreamingTypes.h"
#include "utils/HTTPInfo.h"
#include "utils/VRXUncopyable.h"

namespace vrx_upnp {
namespace streaming {

class TCPServer;

// Read buffer of a session and the largest payload piece read per call.
constexpr unsigned int kReadBufferSize = 0x80000;
// A request head not complete within this many bytes is answered 400.
constexpr unsigned int kMaxHeadBytes = 64 * 1024;
// A connection that has not delivered a complete head within this time is
// closed without an answer.
constexpr std::chrono::milliseconds kHeadTimeout{60 * 1000};
// A request body that brings no byte for this long (after the head, after
// "100 Continue", inside a chunk) ends the exchange as a closed socket does.
constexpr std::chrono::milliseconds kBodyIdleTimeout{60 * 1000};
// After the final write the sending side is shut down at once (the FIN
// follows the last byte); what the peer still sends is read and dropped
// until it closes, for at most this long and this many bytes, so that
// unread request bytes do not turn the answer into a reset (RFC 9112
// section 9.6).
constexpr std::chrono::milliseconds kLingerTimeout{2000};
constexpr std::size_t kLingerMaxBytes = 256 * 1024;
// Frame bytes of one chunk: its size line (at most kMaxChunkSizeDigits and
// CR LF) and the CR LF after its data.
constexpr unsigned int kMaxChunkFrameBytes = kMaxChunkSizeDigits + 4;
// Bytes read at a time, and dropped, after a complete request: the read
// only serves to notice the peer going away.
constexpr unsigned int kWatchReadBytes = 512;

// Time limits of a session; tests shorten them.
struct SessionTimeouts {
    std::chrono::milliseconds head{kHeadTimeout};
    std::chrono::milliseconds body_idle{kBodyIdleTimeout};
};

// One accepted HTTP connection: reads the request head (any number of
// reads), hands head and body to the application through the server's
// callbacks, and writes the heads and payloads it registers, one write at a
// time in registration order (buffers, or file pieces sent with sendfile; a
// response head is corked until the first payload bytes join it). After
// the final write it shuts its sending side down and closes once the peer
// has closed too (kLingerTimeout, kLingerMaxBytes).
//
// A body is read and handed to payload_received whatever the method, while
// the response goes out. Once the request is complete one small read stays
// pending, so a peer that goes away is noticed even while nothing is being
// written: its end of stream, a read or write error, a body that stalls
// (SessionTimeouts::body_idle) and a malformed body after request_received
// are all reported once, as exception_callback(SOCKET_CLOSED), and the
// session is removed. (A malformed body before any response head went out
// is first answered 400.)
//
// Completions reach it through the Incoming* trampolines, which look the
// session up by (server id, session id) in the streaming manager, so a
// completion for a removed session does nothing. All members are safe to
// call from any thread; no lock is held while a callback runs.
class IncomingSession : private utils::VRXUncopyable,
                        public boost::enable_shared_from_this<IncomingSession> {
  public:
    IncomingSession(boost::asio::io_context& io, const ServerAppCallbacks* callbacks,
                    boost::shared_ptr<TCPServer> server, const int& server_id,
                    const int& session_id);
    ~IncomingSession() override;

    // The socket a connection is accepted into (before RegisterRead only).
    boost::asio::ip::tcp::socket& Socket() { return socket_; }
    int GetSessionId() const { return session_id_; }

    // Starts the session on an accepted connection: socket options, the
    // head time-out and the first read.
    void RegisterRead(const SessionTimeouts& timeouts = SessionTimeouts());
    void CallbackRead(const boost::system::error_code& error, const unsigned int& bytes);
    void DataRecvdCallback(const boost::system::error_code& error, const unsigned int& bytes);

    // Response head; FormResHeader's result (on failure a final 500 head is
    // queued instead), or STREAMING_FAILURE when the session is closing, a
    // final write is already registered, or a response head (other than a
    // "100") is already on its way; a head not yet started is replaced.
    int RegisterWrite(const ResHeaderInfo* header, const bool& last);
    // Payload; 0, ALLOC_FAILED (session closed) or STREAMING_FAILURE.
    int RegisterWrite(void* data, const unsigned int& length, const bool& last);
    // `length` bytes of the open file `fd` from `offset`, sent with
    // sendfile; `last` ends the body (no payload_sent for it). The first
    // success takes `fd` over (closed with the session, at the latest after
    // the final write); later pieces must name it again. payload_sent
    // reports the bytes sent, fewer than `length` when the file ended
    // first. 0, INVALID_PARAMS (a chunked answer, another descriptor) or
    // STREAMING_FAILURE.
    int RegisterFileWrite(int fd, long long offset, unsigned int length, bool last);
    // A final head with only `status` (HTTP/1.1), written at once.
    void RegisterWriteWithErrorCode(const unsigned int& status);

    // An estimate of the bytes the socket takes now without waiting: a
    // payload of at most this size normally completes at once. 0 while a
    // write of the session is pending or the socket is full.
    unsigned int GetSendRoom();
    // One payload_sent(…, 0) once the socket can take more bytes; while a
    // write is pending its own payload_sent is the notice. 0, or
    // STREAMING_FAILURE when the session takes no more writes.
    int NotifyWhenWritable();

    // After a head, and after a payload (`data` the caller's buffer).
    void CallbackWrite(const boost::system::error_code& error, const unsigned int& bytes);
    void CallbackWrite(const boost::system::error_code& error, const unsigned int& bytes,
                       char* data);
    // Shuts the socket down and closes it.
    void ShutDown();
    // ShutDown, and no completion or callback of this session acts any more.
    void CloseConnection();
    // Asks the server to remove this session, unless already closed.
    void CompleteSession();
    // 0 and the peer address once the request head is in; 1 before.
    int GetConnectedDeviceInfo(std::string& ip);

  private:
    struct PendingWrite {
        bool is_head = false;
        bool is_continue = false;  // a "100" head: read the body after it
        bool last = false;
        std::string head;      // head text
        char* data = nullptr;  // what goes on the wire for a payload
        unsigned int length = 0;
        char* caller_data = nullptr;  // the caller's buffer (freed when final)
        char* frame = nullptr;        // size lines and CR LFs of the chunks, ours
        struct Segment {
            const char* data;
            unsigned int length;
        };
        std::vector<Segment> segments;  // a chunked payload: frame and caller bytes in turn
        unsigned int written = 0;
        int file = -1;  // a file piece: sent from file_
        long long offset = 0;
    };

    enum ReadKind { READ_HEAD, READ_BODY, READ_WATCH };

    // The members below with "Locked" expect mutex_ to be held.
    void DoReadLocked(ReadKind kind);
    void PumpWritesLocked();
    void DoWriteSomeLocked();
    void OnWriteSome(const boost::system::error_code& error, std::size_t bytes);
    void ShutDownLocked();
    void FailSession(const char* what, const boost::system::error_code& error);
    void BodyParseFailed(std::unique_lock<std::mutex>& lock);
    void AfterRequestCompleteLocked();
    void OnWatchRead(const boost::system::error_code& error, std::size_t bytes);
    void OnWritable(const boost::system::error_code& error);
    void OnIdleTimeout(const boost::system::error_code& error);
    void BeginLingerLocked();
    void StartDrainReadLocked();
    // A read that completed while lingering (`lock` held): reads on, or
    // ends the linger (unlocking).
    void DrainOn(std::unique_lock<std::mutex>& lock, const boost::system::error_code& error,
                 std::size_t bytes);
    void EndLinger();
    void SendFileSomeLocked();
    void OnFileWritable(const boost::system::error_code& error);
    void UncorkLocked();
    void CloseFileLocked();
    void EmptyPayloadSent();
    static void ReleaseWrite(PendingWrite& w, bool free_caller_data);

    const int session_id_;
    std::mutex mutex_;  // guards everything below
    boost::asio::ip::tcp::socket socket_;
    // How far from its start read_buffer_ may be non-zero or resident;
    // declared first because read_buffer_'s initialiser sets it.
    unsigned int read_high_ = 0;
    char* read_buffer_;            // kReadBufferSize bytes; null once the session reads no more
    unsigned int read_dirty_ = 0;  // bytes of read_buffer_ written by the last read
    const ServerAppCallbacks callbacks_;  // own copy: outlives nothing it points into
    boost::shared_ptr<TCPServer> server_;
    utils::HTTPRequest request_type_ = utils::HTTP_UNKNOWN;
    const int server_id_;
    boost::shared_ptr<utils::HTTPInfo> info_;
    std::string peer_ip_;
    SessionTimeouts timeouts_;
    boost::asio::steady_timer idle_timer_;  // head time-out, then body idle limit
    boost::asio::steady_timer linger_timer_;
    char watch_buffer_[kWatchReadBytes];
    std::deque<PendingWrite> writes_;  // front is in flight when write_in_flight_
    unsigned int head_bytes_ = 0;      // bytes read while the head was incomplete
    bool chunked_ = false;
    bool head_received_ = false;
    bool has_expect_ = false;
    bool final_registered_ = false;
    bool response_started_ = false;  // a head other than "100" was registered
    bool report_on_close_ = false;   // the final head answers a malformed body
    bool ending_ = false;          // final write done or failure reported: nothing more is reported
    bool wants_writable_ = false;  // NotifyWhenWritable waits for the writes or the socket
    bool active_ = true;
    bool in_callback_ = false;  // request_received / payload_received running
    bool read_in_flight_ = false;
    ReadKind read_kind_ = READ_HEAD;  // of the read in flight
    bool write_in_flight_ = false;
    bool lingering_ = false;  // final write done, draining until the peer closes
    bool corked_ = false;     // a head waits in the socket for the first payload bytes
    std::size_t drained_ = 0;
    int file_ = -1;  // the file the pieces come from, taken over from the caller
};

// Completion trampolines: look the session up by ids and forward; a session
// that is gone is logged ("Server %d's Session %d info not found").
void IncomingCallbackRead(const boost::system::error_code& error, const unsigned int& bytes,
                          int server_id, int session_id);
void IncomingDataRecvdCallback(const boost::system::error_code& error, const unsigned int& bytes,
                               int server_id, int session_id);
void IncomingCallbackWrite(const boost::system::error_code& error, const unsigned int& bytes,
                           int server_id, int session_id);
void IncomingCallbackWrite(const boost::system::error_code& error, const unsigned int& bytes,
                           int server_id, int session_id, char* data);

}  // namespace streaming
}  // namespace vrx_upnp

#endif
