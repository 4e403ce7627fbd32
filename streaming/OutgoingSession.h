#ifndef VRX_STREAMING_OUTGOINGSESSION_H
#define VRX_STREAMING_OUTGOINGSESSION_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "streaming/ResponseReader.h"
#include "streaming/StreamingLimits.h"
#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// Read buffer of a client session.
constexpr unsigned int kClientReadBufferSize = 0x80000;
// exception_callback codes of a client session besides SOCKET_CLOSED: the
// response could not be parsed, or its record could not be allocated.
constexpr HTTPException kClientParseFailed = static_cast<HTTPException>(6);
constexpr HTTPException kClientAllocFailed = static_cast<HTTPException>(8);

// One asynchronous HTTP client exchange: connects, writes one request head
// and its payloads, and hands the response head and body to the
// application through ClientAppCallbacks (ids: the pseudo-server id 100 and
// the client id). When the response is complete, or on any failure, the
// connection is closed and the session removed from the streaming manager.
//
// Completions run through the session's strand, so no two callbacks of one
// session run at once; socket operations are started and the socket closed
// under mutex_. No lock is held while a callback runs. Completions hold the
// session; one that completes after the session was closed (removed from
// the manager's table) does nothing but log that the client is gone.
class VRX_API OutgoingSession : public boost::enable_shared_from_this<OutgoingSession> {
  public:
    using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

    OutgoingSession(boost::asio::io_context& io, const ClientAppCallbacks* callbacks,
                    const int& session_id,
                    std::chrono::milliseconds idle_timeout = kClientIdleTimeout);
    ~OutgoingSession();
    OutgoingSession(const OutgoingSession&) = delete;
    OutgoingSession& operator=(const OutgoingSession&) = delete;

    // Resolves (blocking) and starts connecting. 0, INVALID_ADDRESS,
    // CONNECT_FAILED, ALLOC_FAILED (no read buffer).
    int Connect(const std::string& ip, const int& port);
    // Registers the request head; written once connected. 0, or
    // STREAMING_FAILURE (cannot be formed, or a request was already sent).
    int RegisterWrite(const ReqHeaderInfo*& header);
    // Queues a payload after the head (framed in chunks for a chunked
    // HTTP/1.1 request). On success the layer owns the buffer of the last
    // payload. 0, STREAMING_FAILURE (no head yet, the last payload was
    // already sent, or the session is closing), ALLOC_FAILED.
    int RegisterWrite(void* data, const unsigned int& length, const bool& last);
    void RegisterRead();

    void CallbackConnect(const boost::system::error_code& error, std::size_t next_endpoint);
    void CallbackWrite(const boost::system::error_code& error, const unsigned int& bytes);
    void CallbackWrite(const boost::system::error_code& error, const unsigned int& bytes,
                       char* data);
    void CallbackRead(const boost::system::error_code& error, const unsigned int& bytes);
    void DataRecvdCallback(const boost::system::error_code& error, const unsigned int& bytes);

    // Shuts the socket down and closes it.
    void ShutDown();
    // ShutDown, and no completion or callback of this session acts any more.
    void CloseConnection();
    // Asks the manager to remove this session, unless already closed.
    void CompleteSession();
    void SetClientHandlerId(const int& id);
    int GetSessionId() const { return session_id_; }
    // 0 and the peer address, 1 when there is none.
    int GetOutgoingSessionIp(std::string& ip);

  private:
    struct PendingWrite {
        bool is_head = false;
        bool last = false;
        std::string head;
        char* data = nullptr;  // what goes on the wire for a payload
        unsigned int length = 0;
        char* caller_data = nullptr;  // the caller's buffer (ours when last)
        char* frame = nullptr;        // chunk-framing buffer
        unsigned int written = 0;
    };

    // "Locked": mutex_ is held.
    void ConnectNextLocked(std::size_t index);
    // False (logged as "Client %d not found") once the session is closed.
    bool Listed(int client_id);
    void PumpWritesLocked();
    void DoWriteSomeLocked();
    void OnWriteSome(const boost::system::error_code& error, std::size_t bytes);
    void DoReadLocked();
    void OnRead(const boost::system::error_code& error, std::size_t bytes);
    // Reads what a failed socket still holds; 0 when nothing.
    unsigned int SalvageLocked();
    void HandleReceived(bool head_phase, const boost::system::error_code& error,
                        unsigned int bytes);
    // Hand the head or a body slice to the application; `lock` holds
    // mutex_ and is released around the callback.
    void DeliverHeadLocked(std::unique_lock<std::mutex>& lock, bool socket_closed);
    void DeliverBodyLocked(std::unique_lock<std::mutex>& lock, bool socket_closed);
    // Closes, reports `code` and removes the session, once.
    void Fail(HTTPException code);
    void RemoveSelf();
    void ShutDownLocked();
    void TouchLocked();
    void ArmIdleTimerLocked(std::chrono::steady_clock::duration after);
    void OnIdleTimer(const boost::system::error_code& error);
    bool WaitingOnPeerLocked() const;
    static void ReleaseWrite(PendingWrite& w, bool free_caller_data);

    const int session_id_;
    const std::chrono::milliseconds idle_timeout_;
    ClientAppCallbacks callbacks_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    std::mutex mutex_;  // guards everything below
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer idle_timer_;
    char* read_buffer_;  // kClientReadBufferSize bytes (malloc)
    int client_handler_id_ = kClientServerId;
    ResponseReader reader_;
    Endpoints endpoints_;
    std::string peer_ip_;
    std::deque<PendingWrite> writes_;  // front is in flight when write_in_flight_
    std::chrono::steady_clock::time_point last_progress_;
    // After an interim head: what the bytes that followed it gave, looked
    // at by the next read before the socket is read again.
    ResponseReader::Outcome carry_outcome_ = ResponseReader::FEED_OK;
    bool carry_pending_ = false;
    bool chunked_ = false;
    bool read_after_write_ = false;
    bool head_received_ = false;
    bool head_registered_ = false;
    bool last_registered_ = false;
    bool body_sent_ = false;  // the last payload is on the wire
    bool active_ = true;
    bool failed_ = false;  // ended; only the removal is left
    bool connected_ = false;
    bool connecting_ = false;
    bool read_in_flight_ = false;
    bool write_in_flight_ = false;
    bool timer_armed_ = false;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
