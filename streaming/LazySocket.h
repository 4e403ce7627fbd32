#ifndef VRX_STREAMING_LAZYSOCKET_H
#define VRX_STREAMING_LAZYSOCKET_H

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "utils/VRXUncopyable.h"

namespace vrx_upnp {
namespace streaming {

// An accepted connection's socket that is registered with its I/O context
// only when an asynchronous operation needs it. Most short answers are
// read, written and closed at once, and then cost no registration and no
// removal in epoll (two system calls per connection, and Asio's own
// bookkeeping). Before the registration the descriptor is used directly;
// it is non-blocking from the accept on.
//
// Not locked itself: its owner calls every member under its own mutex.
class LazySocket : private utils::VRXUncopyable {
  public:
    explicit LazySocket(boost::asio::io_context& io) : socket_(io) {}
    // Closes a descriptor that was never registered.
    ~LazySocket();

    // Takes the accepted descriptor `fd` over.
    void Adopt(const boost::asio::ip::tcp& protocol, int fd);
    // The descriptor, -1 once closed.
    int Fd() { return fd_ >= 0 ? fd_ : socket_.native_handle(); }
    bool IsOpen() const { return fd_ >= 0 || socket_.is_open(); }
    // Still used directly: no asynchronous operation has waited on it.
    bool NeverRegistered() const { return fd_ >= 0; }
    boost::asio::any_io_executor GetExecutor() { return socket_.get_executor(); }
    // The socket, registered first, for an asynchronous operation. When it
    // cannot be registered the descriptor is closed (logged), and the
    // operation then completes with an error as on any closed socket.
    boost::asio::ip::tcp::socket& Registered();

    // Shuts the sending side down (the FIN follows what is queued).
    void ShutdownSend(boost::system::error_code& ec);
    // Closes, logging a failure; pending operations end as aborted.
    void Close();
    // Shuts both directions down and closes; a peer that is gone already is
    // no failure, else `shutdown_error` is logged.
    void ShutDownAndClose(const char* shutdown_error);

  private:
    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp protocol_ = boost::asio::ip::tcp::v4();
    int fd_ = -1;  // adopted and not registered yet
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
