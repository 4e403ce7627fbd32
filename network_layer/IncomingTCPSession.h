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

#include "network_layer/Notify.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace network_layer {

// One accepted connection of a TCPServer: reads exactly one HTTP request,
// hands it with a session handle to the callback handler, writes the one
// answer given through the handle, then shuts the connection down.
//
// The handle (`void* session` of TCPRequestListener) is a heap-allocated
// boost::shared_ptr<IncomingTCPSession>; it keeps the session alive until
// the send function that consumes it (or ReleaseHandle) deletes it.
class IncomingTCPSession : public boost::enable_shared_from_this<IncomingTCPSession> {
  public:
    static constexpr std::size_t kReceiveBufferSize = 8192;
    // Longest request head accepted; a longer one closes the connection.
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    // Largest request body accepted (SOAP and GENA bodies are small).
    static constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
    // A connection that has not delivered a complete request by then is
    // closed without an answer.
    static constexpr std::chrono::milliseconds kRequestTimeout{60000};
    // A synchronous answer that the peer gives no room for within this time
    // fails (2004): a peer that stops reading must not hold the answering
    // thread for good.
    static constexpr std::chrono::milliseconds kWriteTimeout{30000};

    IncomingTCPSession(boost::asio::io_context& service, boost::shared_ptr<Notify> owner,
                       int handlerId);
    ~IncomingTCPSession();
    IncomingTCPSession(const IncomingTCPSession&) = delete;
    IncomingTCPSession& operator=(const IncomingTCPSession&) = delete;

    // Test seam: replaces kRequestTimeout for sessions that start reading
    // afterwards; a zero or negative value restores the default.
    static void SetRequestTimeout(std::chrono::milliseconds timeout);
    // Test seam: replaces kWriteTimeout; zero or negative restores it.
    static void SetWriteTimeout(std::chrono::milliseconds timeout);

    // The socket to accept into; used only before RegisterRead.
    boost::asio::ip::tcp::socket& socket() { return socket_; }
    int get_handler_id_() const { return handler_id_; }

    // Starts reading the request.
    void RegisterRead();
    void CallbackRead(const boost::system::error_code& ec, unsigned int bytes);

    // Asynchronous answer of the first min(length, size) bytes; takes over
    // `data` (deleted, or released with free, when written or dropped).
    // Always 0; an answer to a closed connection is dropped.
    int RegisterWrite(std::string* data, const int& length);
    int RegisterWrite(char* data, const int& length);
    // Synchronous answer; 0, or 2004 when the write failed or found no room
    // for kWriteTimeout. The connection is closed either way.
    int Write(const std::string& data, const int& length);
    void CallbackWrite(const boost::system::error_code& ec, unsigned int bytes);

    // Shuts down and closes the socket; harmless when already closed.
    void ShutDown();

    // Frees a session handle that will never be answered on: closes the
    // connection without an answer. Null is ignored.
    static void ReleaseHandle(void* session);
    // The session behind a handle, or null.
    static boost::shared_ptr<IncomingTCPSession> FromHandle(void* session);

  private:
    void __DoRead();       // with mutex_ held
    void __Finish();       // shut down and tell the owner (once)
    void __NotifyOwner();  // never with mutex_ held
    void __OnDeadline(const boost::system::error_code& ec);
    void __Dispatch();
    void __StartWrite(const char* data, std::size_t length);                     // with mutex_ held
    boost::system::error_code __WriteAll(const char* data, std::size_t length);  // mutex_ held

    std::mutex mutex_;  // the session lock: guards socket_, timer_ and the fields below
    boost::asio::ip::tcp::socket socket_;
    const int handler_id_;
    char* binary_response_;  // guarded by mutex_; owned while written
    boost::weak_ptr<Notify> owner_;
    boost::shared_ptr<utils::HTTPInfo> request_;  // used by one read completion at a time
    std::string* string_response_;                // guarded by mutex_; owned while written
    std::array<char, kReceiveBufferSize> buffer_;
    boost::asio::steady_timer timer_;
    std::size_t head_bytes_;  // bytes read while the head was incomplete
    bool dispatched_;         // guarded by mutex_: a complete request was handed on
    bool writing_;            // guarded by mutex_
    std::atomic<bool> owner_told_;

    static std::atomic<long long> request_timeout_ms_;
    static std::atomic<long long> write_timeout_ms_;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
