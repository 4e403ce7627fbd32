#ifndef VRX_STREAMING_OUTGOINGSYNCSESSION_H
#define VRX_STREAMING_OUTGOINGSYNCSESSION_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "streaming/OutgoingSession.h"
#include "streaming/ResponseReader.h"
#include "streaming/StreamingLimits.h"
#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// Most bytes one ReadHTTPHeader / ReadHTTPData call reads.
constexpr unsigned int kSyncReadBufferSize = 0x2000;

// The blocking HTTP client: the caller's thread writes the request and
// reads the response slice by slice, each call returning when its socket
// operation has finished or failed. Only the name resolution and the
// connect run on the streaming manager's worker threads, while Connect
// waits. Every wait on the peer is bounded (`io_timeout` without progress
// fails the call with SOCKET_IO_FAILED).
//
// One thread drives a session; CloseConnection may come from any other and
// wakes a call blocked on the socket (which then fails).
class VRX_API OutgoingSyncSession : public boost::enable_shared_from_this<OutgoingSyncSession> {
  public:
    OutgoingSyncSession(boost::asio::io_context& io, const int& session_id,
                        std::chrono::milliseconds io_timeout = kClientIdleTimeout,
                        std::chrono::milliseconds connect_wait = kSyncConnectWait);
    ~OutgoingSyncSession();
    OutgoingSyncSession(const OutgoingSyncSession&) = delete;
    OutgoingSyncSession& operator=(const OutgoingSyncSession&) = delete;

    // 0, INVALID_ADDRESS, CONNECT_FAILED (also when already tried).
    int Connect(const std::string& ip, const int& port);
    // Writes the request head. 0, STREAMING_FAILURE (cannot be formed),
    // SOCKET_IO_FAILED (not connected, or the write failed).
    int Write(const ReqHeaderInfo*& header);
    // Writes a payload (framed in chunks for a chunked HTTP/1.1 request);
    // the caller keeps its buffer. 0, SOCKET_IO_FAILED, ALLOC_FAILED.
    int Write(void* data, const unsigned int& length, const bool& last);
    // Reads until a response head is complete. *header (FreeResponseHeader)
    // and *body (free; null and 0 when none) are the caller's. A "100"
    // head comes with no body and `complete` true; the next call reads the
    // final one. 0, SOCKET_IO_FAILED, PARSE_FAILED and ALLOC_FAILED (the
    // last two remove the session).
    int ReadHeader(ResHeaderInfo** header, void** body, unsigned int& length, bool& complete);
    // Reads once (at most kSyncReadBufferSize bytes) and returns the body
    // bytes it gave; without reading when the response is complete.
    // 0, SOCKET_IO_FAILED, PARSE_FAILED (removes the session).
    int ReadData(void** body, unsigned int& length, bool& complete);

    // Shuts the socket down: a call blocked on it fails.
    void ShutDown();
    // Cancels a connect in progress, then ShutDown.
    void CloseConnection();
    int GetSessionId() const { return session_id_; }
    // 0 and the peer address, 1 when there is none.
    int GetOutgoingSessionIp(std::string& ip);

  private:
    void HandleResolve(const boost::system::error_code& error,
                       const boost::asio::ip::tcp::resolver::results_type& results);
    void HandleConnect(const boost::system::error_code& error);
    void ShutDownLocked();
    // One bounded receive into read_buffer_ of at most `capacity` bytes.
    boost::system::error_code ReadSome(unsigned int capacity, unsigned int& bytes);
    boost::system::error_code WriteAll(const char* data, std::size_t length);
    int ParseFailed(ResponseReader::Outcome outcome);
    void Remove();

    const int session_id_;
    const std::chrono::milliseconds io_timeout_;
    const std::chrono::milliseconds connect_wait_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    // Touched on the strand until the connect is done, then only by the
    // calling thread (through fd_).
    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp::resolver resolver_;

    std::mutex mutex_;  // guards the fields up to cv_
    std::string peer_ip_;
    int fd_ = -1;  // the connected socket; closed only with socket_
    bool connect_started_ = false;
    bool connect_done_ = false;
    bool connected_ = false;
    bool abandoned_ = false;  // Connect gave up waiting
    bool closed_ = false;
    std::condition_variable cv_;  // connect_done_

    // Used by the calling thread only.
    char read_buffer_[kSyncReadBufferSize];
    ResponseReader reader_;
    bool chunked_ = false;
    bool read_after_write_ = false;
    bool head_received_ = false;
    bool response_done_ = false;  // an interim head was returned
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
