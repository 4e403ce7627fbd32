/*
 * The descriptor has one owner at a time: fd_ from Adopt until the first call of Registered, the
 * Asio socket afterwards. Each operation tests fd_ to choose between the plain system call and the
 * Asio one.
 */
#include "streaming/LazySocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "streaming/SocketClose.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::STREAMING;

LazySocket::~LazySocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void LazySocket::Adopt(const boost::asio::ip::tcp& protocol, int fd) {
    protocol_ = protocol;
    fd_ = fd;
}

boost::asio::ip::tcp::socket& LazySocket::Registered() {
    if (fd_ >= 0) {
        const int fd = fd_;
        // Given up before the assign, so that neither Close nor the destructor can close the same
        // number again, whether the assign succeeds or fails.
        fd_ = -1;
        boost::system::error_code ec;
        socket_.assign(protocol_, fd, ec);
        if (ec) {
            VRX_LOG(STREAMING, LEVEL_E, "Cannot register the connection: %s", ec.message().c_str());
            ::close(fd);
        }
    }
    return socket_;
}

void LazySocket::ShutdownSend(boost::system::error_code& ec) {
    ec.clear();
    if (fd_ < 0) {
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    } else if (::shutdown(fd_, SHUT_WR) != 0) {
        ec = boost::system::error_code(errno, boost::system::system_category());
    }
}

void LazySocket::Close() {
    if (fd_ < 0) {
        CloseSocket(socket_);
        return;
    }
    if (::close(fd_) != 0) {
        VRX_LOG(STREAMING, LEVEL_E, "Error in closing TCP socket!");
    }
    // Reset even after a failed close; the number may soon belong to another connection, which the
    // destructor would otherwise close.
    fd_ = -1;
}

void LazySocket::ShutDownAndClose(const char* shutdown_error) {
    if (fd_ < 0) {
        ShutDownAndCloseSocket(socket_, shutdown_error);
        return;
    }
    // A failed shutdown is at most logged; the descriptor is closed either way.
    if (::shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN) {
        VRX_LOG(STREAMING, LEVEL_E, "%s", shutdown_error);
    }
    Close();
}

}  // namespace streaming
}  // namespace vrx_upnp
