#ifndef VRX_NETWORK_LAYER_INCOMINGTCPSESSION_H
#define VRX_NETWORK_LAYER_INCOMINGTCPSESSION_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include "network_layer/NetworkLimits.h"
#include "network_layer/Notify.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace network_layer {

// One accepted connection of a TCPServer: reads exactly one HTTP request,
// hands it with a session handle to the callback handler, writes the one
// answer given through the handle, then shuts the connection down.
//
// Intake is bounded: a head longer than kMaxRequestHeadBytes is answered 431, a
// body longer than its listener takes (CallBackHandler::BodyLimitFor) is
// answered 413 as soon as its Content-Length or its chunk sizes show it,
// before it is read; a full dispatch queue is answered 503. Every phase has
// a deadline (network_layer/NetworkLimits.h): the request
// (kIncomingRequestTimeout), the listener's answer (kAnswerTimeout, then
// 500), each step of writing the answer (kWriteTimeout without progress,
// then the answer is dropped).
//
// The handle (`void* session` of TCPRequestListener) names the session in a
// registry; the send function that consumes it (or ReleaseHandle) takes it
// out, after which the same handle is stale and finds nothing. Until then
// the registry keeps the session alive.
class VRX_API IncomingTCPSession : public boost::enable_shared_from_this<IncomingTCPSession> {
  public:
    IncomingTCPSession(boost::asio::io_context& service, boost::shared_ptr<Notify> owner,
                       int handlerId);
    ~IncomingTCPSession();
    IncomingTCPSession(const IncomingTCPSession&) = delete;
    IncomingTCPSession& operator=(const IncomingTCPSession&) = delete;

    // Test seams: replace kIncomingRequestTimeout, kWriteTimeout and
    // kAnswerTimeout for deadlines armed afterwards; zero or negative
    // restores the default.
    static void SetRequestTimeout(std::chrono::milliseconds timeout);
    static void SetWriteTimeout(std::chrono::milliseconds timeout);
    static void SetAnswerTimeout(std::chrono::milliseconds timeout);

    // The socket to accept into; used only before RegisterRead.
    boost::asio::ip::tcp::socket& socket() { return socket_; }
    int get_handler_id_() const { return handler_id_; }
    // The client's address, stamped by the owner at accept; set and read
    // under the owner's lock only.
    void SetClientAddress(const std::string& address) { client_address_ = address; }
    const std::string& ClientAddress() const { return client_address_; }

    // Starts reading the request.
    void RegisterRead();
    void CallbackRead(const boost::system::error_code& ec, unsigned int bytes);

    // Asynchronous answer of the first min(length, size) bytes; takes over
    // `data` (deleted, or released with free, when written or dropped).
    // Always 0; an answer to a closed or already answered connection is
    // dropped.
    int RegisterWrite(std::string* data, const int& length);
    int RegisterWrite(char* data, const int& length);
    // Synchronous answer; 0, or 2004 when the write failed or found no room
    // for kWriteTimeout. The connection is closed either way.
    int Write(const std::string& data, const int& length);
    // Completion of a whole answer.
    void CallbackWrite(const boost::system::error_code& ec, unsigned int bytes);

    // Shuts down and closes the socket; harmless when already closed.
    void ShutDown();
    // For a connection beyond the owner's bounds, before RegisterRead:
    // writes `answer` if the socket has room for it at once, and closes.
    void RefuseAtAccept(const char* answer, std::size_t length);

    // Frees a session handle that will never be answered on: closes the
    // connection without an answer. Null and stale handles are ignored.
    static void ReleaseHandle(void* session);
    // The session behind a live handle, or null.
    static boost::shared_ptr<IncomingTCPSession> FromHandle(void* session);
    // Consumes a handle: the session behind it, or null when it is null or
    // stale. Send functions use this.
    static boost::shared_ptr<IncomingTCPSession> TakeHandle(void* session);
    // Answers `answer` on the session of a handle that is still live (and
    // consumes it); does nothing for a consumed handle.
    static void AnswerIfUnanswered(void* session, const char* answer);
    // Handles issued and not yet consumed, in the whole process.
    static std::size_t LiveHandleCount();

  private:
    enum Phase { kAccepted, kReading, kAwaitingAnswer, kWriting, kLingering, kClosed };

    void DoRead();                                        // with mutex_ held
    void Finish();                                        // shut down and tell the owner (once)
    void NotifyOwner();                                   // never with mutex_ held
    void ArmDeadline(std::chrono::milliseconds timeout);  // with mutex_ held
    void OnDeadline(const boost::system::error_code& ec, unsigned int generation);
    // Checks the head and body bounds after a parsed slice; false when the
    // request was refused.
    bool WithinBounds(unsigned int bytes, bool head_was_complete);
    void Refuse(const char* answer, std::size_t length);
    void Dispatch();
    void* IssueHandle();
    void StartWrite(const char* data, std::size_t length);  // with mutex_ held
    void WriteSome();                                       // with mutex_ held
    void OnWriteSome(const boost::system::error_code& ec, std::size_t bytes);
    void StartLinger();  // with mutex_ held
    void OnDiscard(const boost::system::error_code& ec);
    boost::system::error_code WriteAll(const char* data, std::size_t length);  // mutex_ held

    std::mutex mutex_;  // the session lock: guards socket_, timer_ and the fields below
    boost::asio::ip::tcp::socket socket_;
    const int handler_id_;
    char* binary_response_;  // guarded by mutex_; owned while written
    boost::weak_ptr<Notify> owner_;
    boost::shared_ptr<utils::HTTPInfo> request_;  // used by one read completion at a time
    std::string* string_response_;                // guarded by mutex_; owned while written
    std::array<char, kTcpReceiveBufferSize> buffer_;
    boost::asio::steady_timer timer_;
    std::string client_address_;        // guarded by the owner's lock
    std::size_t head_bytes_;            // bytes read while the head was incomplete
    std::size_t body_limit_;            // set when the head is complete
    Phase phase_;                       // guarded by mutex_
    unsigned int deadline_generation_;  // guarded by mutex_: the armed deadline
    void* handle_;                      // guarded by mutex_: issued at dispatch
    const char* write_next_;            // guarded by mutex_: rest of the answer
    std::size_t write_left_;            // guarded by mutex_
    std::size_t write_total_;           // guarded by mutex_
    bool linger_after_write_;           // guarded by mutex_
    std::atomic<bool> owner_told_;

    static std::atomic<long long> request_timeout_ms_;
    static std::atomic<long long> write_timeout_ms_;
    static std::atomic<long long> answer_timeout_ms_;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
