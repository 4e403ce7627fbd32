#include "network_layer/InterfaceEvents.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vrx_upnp {
namespace network_layer {

constexpr std::size_t InterfaceEvents::kMaxMessagesPerWait;

namespace {

// A routing message about one link or address is well under this.
constexpr std::size_t kMessageBufferSize = 8192;

enum class Drained { kNothing, kChanged, kFailed };

// Reads what is queued, up to kMaxMessagesPerWait datagrams.
Drained Drain(int socket) {
    Drained result = Drained::kNothing;
    char buffer[kMessageBufferSize];
    for (std::size_t i = 0; i < InterfaceEvents::kMaxMessagesPerWait; ++i) {
        sockaddr_nl from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(socket, buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
        if (n >= 0) {
            // Only the kernel speaks for the interfaces.
            if (from.nl_pid == 0) {
                result = Drained::kChanged;
            }
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return result;
        }
        if (errno == ENOBUFS) {
            // The kernel dropped messages: what they said is unknown.
            result = Drained::kChanged;
            continue;
        }
        return Drained::kFailed;
    }
    return Drained::kChanged;
}

}  // namespace

InterfaceEvents::~InterfaceEvents() {
    Close();
}

bool InterfaceEvents::Open() {
    Close();
    int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (sock < 0) {
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int e = errno;
        ::close(sock);
        errno = e;
        return false;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int e = errno;
        ::close(sock);
        errno = e;
        return false;
    }
    socket_ = sock;
    wake_ = wake;
    return true;
}

void InterfaceEvents::Close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    if (wake_ >= 0) {
        ::close(wake_);
        wake_ = -1;
    }
}

InterfaceEvents::Result InterfaceEvents::Wait() {
    if (socket_ < 0) {
        return Result::kFailed;
    }
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Result::kFailed;
        }
        if (fds[1].revents != 0) {
            std::uint64_t count = 0;
            ssize_t ignored = ::read(wake_, &count, sizeof count);
            (void)ignored;
            return Result::kWoken;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        switch (Drain(socket_)) {
            case Drained::kChanged:
                return Result::kChanged;
            case Drained::kFailed:
                return Result::kFailed;
            case Drained::kNothing:
                break;
        }
    }
}

void InterfaceEvents::Wake() {
    if (wake_ < 0) {
        return;
    }
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
}

}  // namespace network_layer
}  // namespace vrx_upnp
