#ifndef VRX_STREAMING_INCOMINGSESSION_H
#define VRX_STREAMING_INCOMINGSESSION_H

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "streaming/LazySocket.h"
#include "streaming/LingeringClose.h"
#include "streaming/RequestDelivery.h"
#include "streaming/ResponseWriter.h"
#include "streaming/StreamingLimits.h"
#include "streaming/StreamingTypes.h"
#include "utils/Export.h"
#include "utils/VRXUncopyable.h"

namespace vrx_upnp {
namespace streaming {

class TCPServer;

// Time limits of a session; tests shorten them.
struct VRX_API SessionTimeouts {
    std::chrono::milliseconds head{kHeadTimeout};
    std::chrono::milliseconds body_idle{kBodyIdleTimeout};
};

// One accepted HTTP connection: reads the request head (any number of
// reads), hands head and body to the application through the server's
// callbacks, and writes the heads and payloads it registers, one write at a
// time in registration order (buffers, or file pieces sent with sendfile; a
// response head waits in the socket until the first payload bytes join
// it). After the final write it shuts its sending side down and closes once
// the peer has closed too (kLingerTimeout, kLingerMaxBytes); it closes at
// once when the client sent a request without body, nothing after it, and
// "Connection: close" (or HTTP/1.0 without keep-alive). The socket is
// registered with the I/O context only once a read or write must wait
// (LazySocket).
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
// Parts: RequestDelivery (the reads, and head and body handed to the
// application), with its RequestReader (read buffer, parse), ResponseWriter
// (the write queue, chunk framing, MSG_MORE and cork, sendfile),
// LingeringClose (the half close and the bounded drain after the final
// write); the session drives them and owns the socket's life (time-outs,
// close).
//
// Every completion holds the session (shared_from_this) and runs on the
// thread of the I/O context the socket lives on; a completion for a
// session that was closed or removed does nothing but log that the
// session is gone. All members are safe to call from any thread; no lock
// is held while a callback runs.
class VRX_API IncomingSession : private utils::VRXUncopyable,
                                public boost::enable_shared_from_this<IncomingSession> {
  public:
    IncomingSession(boost::asio::io_context& io, const ServerAppCallbacks* callbacks,
                    boost::shared_ptr<TCPServer> server, const int& server_id,
                    const int& session_id);
    ~IncomingSession() override;

    // The peer's address, filled in by the accept (before Adopt only).
    boost::asio::ip::tcp::endpoint& Peer() { return peer_; }
    int GetSessionId() const { return session_id_; }
    boost::asio::any_io_executor GetExecutor() { return socket_.GetExecutor(); }
    // Takes over the accepted connection `fd` (on the thread of the
    // session's context, so that registering it, when an asynchronous
    // operation needs it, wakes no other thread), tells the application
    // (CONNECTION_ESTABLISHED) and RegisterRead. When the session was
    // closed first, `fd` is closed.
    void Start(const boost::asio::ip::tcp& protocol, int fd, const SessionTimeouts& timeouts,
               bool nodelay);
    // Counts the session in `load` until its final write is done or it
    // ends (before Adopt only).
    void CountIn(std::atomic<int>* load);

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

    // Shuts the socket down and closes it.
    void ShutDown();
    // ShutDown, and no completion or callback of this session acts any more.
    void CloseConnection();
    // Asks the server to remove this session, unless already closed.
    void CompleteSession();
    // 0 and the peer address once the request head is in; 1 before.
    int GetConnectedDeviceInfo(std::string& ip);

  private:
    friend class RequestDelivery;

    // Writes handled on this thread in a row before the rest is left to
    // the context's queue.
    static constexpr int kWritesInline = 16;

    // Starts the session on an accepted connection: socket options, the
    // head time-out and the first read, and the request's delivery when
    // its head is in already (so on the session's thread, with no lock
    // held that a callback takes).
    // `nodelay` tells that the socket has TCP_NODELAY already (accepted
    // from a listener that has it: Linux passes it on).
    void RegisterRead(const SessionTimeouts& timeouts, bool nodelay);

    // The members below with "Locked" expect mutex_ to be held.
    // A completion of a session that no longer serves: logged, true.
    bool GoneLocked();
    bool Adopt(const boost::asio::ip::tcp& protocol, int fd);
    // The front piece may be started: none is in flight, and no callback
    // is running that may still register writes.
    bool CanWriteLocked();
    // Starts the writes: asynchronously when `lock` is null (a caller of
    // the API may hold locks that the callbacks take), else on this
    // thread as far as the socket takes them (see WriteOnLocked).
    void PumpWritesLocked(std::unique_lock<std::mutex>* lock = nullptr);
    // Only where no caller's lock can be held: in a completion, after a
    // callback has returned. Callbacks run with `lock` released; it is
    // held again on return.
    void WriteOnLocked(std::unique_lock<std::mutex>& lock);
    void DoWriteSomeLocked();
    // The front file piece: sends what the socket takes, or waits for room.
    void OnFileReady(const boost::system::error_code& wait_error);
    void WaitFileWritableLocked();
    // payload_sent; the writes it registers wait until it returns.
    void SentCallbackLocked(std::unique_lock<std::mutex>& lock, unsigned int written);
    // A write's outcome: released around callbacks, `lock` is held again
    // on return. `pump` starts the next writes (not when WriteOnLocked
    // handles the outcome, which goes on itself).
    void OnWriteDone(std::unique_lock<std::mutex>& lock, const ResponseWriter::Outcome& outcome,
                     const boost::system::error_code& error, bool pump);
    // The final write is out: closes at once or lingers.
    void FinalSentLocked(std::unique_lock<std::mutex>& lock);
    void ShutDownLocked();
    void FailSession(const char* what, const boost::system::error_code& error);
    void OnWritable(const boost::system::error_code& error);
    void OnIdleTimeout(const boost::system::error_code& error);
    void ArmIdleTimerLocked(std::chrono::steady_clock::time_point expiry);
    // After the final write: closes at once when nothing can turn the
    // answer into a reset (true), else the linger follows.
    bool CloseAtOnceLocked();
    void BeginLingerLocked();
    void EndLinger();
    void PostEmptyPayloadSentLocked();
    void LeaveLoadLocked();
    void EmptyPayloadSent();

    const int session_id_;
    std::mutex mutex_;  // guards everything below
    LazySocket socket_;
    boost::asio::ip::tcp::endpoint peer_;
    ResponseWriter writer_;
    const ServerAppCallbacks callbacks_;  // own copy: outlives nothing it points into
    boost::shared_ptr<TCPServer> server_;
    const int server_id_;
    SessionTimeouts timeouts_;
    boost::asio::steady_timer idle_timer_;  // head time-out, then body idle limit
    LingeringClose closer_;
    bool report_on_close_ = false;  // the final head answers a malformed body
    bool ending_ = false;          // final write done or failure reported: nothing more is reported
    bool wants_writable_ = false;  // NotifyWhenWritable waits for the writes or the socket
    bool in_sent_callback_ = false;  // payload_sent runs after a write's completion
    bool active_ = true;
    std::atomic<int>* load_ = nullptr;  // counted in until the final write
    RequestDelivery delivery_;          // the reads and the request's hand-over
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
