#ifndef VRX_STREAMING_LINGERINGCLOSE_H
#define VRX_STREAMING_LINGERINGCLOSE_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <utility>

#include "streaming/LazySocket.h"
#include "streaming/StreamingLimits.h"

namespace vrx_upnp {
namespace streaming {

// The end of a connection after its final write: the half close, the
// bound on the drain in time and bytes (kLingerTimeout, kLingerMaxBytes in
// streaming/StreamingLimits.h, which says why). A timer, not a blocking
// close, so the worker thread stays free. Its owner (IncomingSession)
// issues the drain reads and calls every member under its own mutex.
class LingeringClose {
  public:
    LingeringClose(LazySocket& socket, boost::asio::io_context& io) : socket_(socket), timer_(io) {}

    bool Active() const { return active_; }

    // Shuts the sending side down and arms the bound, whose expiry calls
    // `on_end`. True when the peer may still send (drain reads follow);
    // false when it is gone already: `on_end` then comes at once.
    template <class Handler>
    bool Begin(Handler&& on_end) {
        active_ = true;
        drained_ = 0;
        boost::system::error_code ec;
        socket_.ShutdownSend(ec);
        timer_.expires_after(ec ? std::chrono::milliseconds(0) : kLingerTimeout);
        timer_.async_wait(std::forward<Handler>(on_end));
        return !ec;
    }

    // A drain read completed: true when it reads on. The peer's end of
    // stream (or a failure) ends the drain, as does a peer that keeps
    // sending.
    bool OnRead(const boost::system::error_code& error, std::size_t bytes) {
        drained_ += bytes;
        return !error && drained_ <= kLingerMaxBytes;
    }

    // Ends the linger: false when it had ended already.
    bool End() {
        if (!active_) {
            return false;
        }
        active_ = false;
        timer_.cancel();
        return true;
    }

    void Cancel() { timer_.cancel(); }

  private:
    LazySocket& socket_;
    boost::asio::steady_timer timer_;
    bool active_ = false;  // final write done, draining until the peer closes
    std::size_t drained_ = 0;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
