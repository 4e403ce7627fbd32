/*
 * Gives tests a plain IPv4 socket toolkit and listeners that turn the network layer's callbacks
 * into lists a test can wait on. Sockets travel as move-only owners, and failure mostly shows as
 * an invalid owner, a false result or a short string, so the test decides what it means. Reads
 * poll before they touch the socket, which is how blocking descriptors get a time limit. The
 * listeners are called from the layer's side, store a snapshot of the message under their mutex
 * and notify; the test waits for a count and then reads a copy.
 */
#ifndef VRX_TESTS_NETWORK_LAYER_NETTESTUTIL_H
#define VRX_TESTS_NETWORK_LAYER_NETTESTUTIL_H

// Small blocking socket helpers and recording listeners for the network
// layer's tests. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "network_layer/RequestListeners.h"
#include "utils/HTTPInfo.h"

namespace vrx_test {

using Millis = std::chrono::milliseconds;

// Waits until `done()` holds, checking whenever `cv` is notified.
inline bool WaitUntil(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& done,
                      Millis timeout = Millis(10000)) {
    // The predicate runs with m held, so it may read guarded state directly but must not lock m
    // again. On timeout the result is the predicate's last value, so a change that arrives just at
    // the limit still counts.
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, done);
}

// Polls `done()` (for state that has no notification of its own).
inline bool PollUntil(const std::function<bool()>& done, Millis timeout = Millis(10000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout. The limit is checked only between attempts, so a slow done() can overrun it.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        ::usleep(5000);
    }
    return true;
}

inline sockaddr_in MakeAddress(const std::string& ip, int port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// Gives the port the kernel picked after a bind to port 0.
inline int BoundPort(int fd) {
    sockaddr_in a;
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Owns a file descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // The source is left at -1, so exactly one owner closes the descriptor.
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // Without this check a self-move would close the descriptor and end up holding -1.
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes the held descriptor before taking the new one, so fd must not be the descriptor
    // already held.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// Waits for `fd` to be readable.
inline bool Readable(int fd, Millis timeout) {
    pollfd p{fd, POLLIN, 0};
    // poll also returns 1 for a hangup or an error, so an ended connection counts as readable and
    // the following recv reports the end. Timeout and poll failure both give false.
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

// Connects (blocking) to ip:port; invalid Fd on failure.
inline Fd TcpConnect(const std::string& ip, int port, const std::string& localIp = "") {
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!localIp.empty()) {
        // Port 0 fixes only the source address, and with it the interface address the server sees;
        // the kernel still picks the port.
        sockaddr_in local = MakeAddress(localIp, 0);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local));
    }
    sockaddr_in a = MakeAddress(ip, port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        return Fd();
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data: if 4096 of 10000 bytes go out, the next round
        // starts at offset 4096 with 5904 left. MSG_NOSIGNAL turns a write to a closed peer into
        // an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the peer closes (or resets) or `timeout` passes without data.
// `closed` tells whether the connection ended.
inline std::string ReadUntilClosed(int fd, Millis timeout = Millis(10000), bool* closed = nullptr) {
    std::string out;
    char buf[4096];
    if (closed)
        *closed = false;
    // The timeout starts afresh for each chunk, so it limits silence and not the total time.
    // Leaving the loop this way keeps closed false, which tells an idle connection from an ended
    // one.
    while (Readable(fd, timeout)) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        // Zero is an orderly close and a negative value a reset or other error; both count as
        // ended.
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// A listening TCP socket on ip:port (0: any port).
inline Fd TcpListen(const std::string& ip, int port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    // Lets a fixed port be bound again while connections of an earlier test linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a = MakeAddress(ip, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        return Fd();
    }
    return fd;
}

// Accepts one connection within `timeout`.
inline Fd TcpAccept(int listenFd, Millis timeout = Millis(10000)) {
    // accept on a blocking socket has no limit of its own, so the wait happens here.
    if (!Readable(listenFd, timeout)) {
        return Fd();
    }
    return Fd(::accept(listenFd, nullptr, nullptr));
}

// Reads until the request head (CR LF CR LF) is in, bounded.
inline std::string ReadHead(int fd, Millis timeout = Millis(10000)) {
    std::string out;
    char buf[2048];
    // The whole text is searched each round, so a terminator split over two reads, such as CR LF
    // CR and then LF, is still found. Body bytes that arrive with the head stay in the result.
    while (out.find("\r\n\r\n") == std::string::npos && Readable(fd, timeout)) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Closes with a reset instead of a FIN.
inline void ResetConnection(Fd& fd) {
    // Lingering switched on with zero seconds makes the close drop unsent data and send RST.
    linger l{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    fd.reset();
}

inline Fd UdpBind(const std::string& ip, int port, bool reuse = false) {
    Fd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    // Needed when several sockets share one port, as multicast receivers do.
    if (reuse) {
        int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    }
    sockaddr_in a = MakeAddress(ip, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        return Fd();
    }
    return fd;
}

struct Datagram {
    std::string data;
    std::string from_ip;
    int from_port = 0;
};

// One datagram within `timeout`; false when none came.
inline bool UdpReceive(int fd, Datagram* out, Millis timeout = Millis(10000)) {
    if (!Readable(fd, timeout)) {
        return false;
    }
    // Larger than the biggest IPv4 UDP payload, 65507 bytes, so no datagram is cut short.
    char buf[65536];
    sockaddr_in from;
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Only a negative value is a failure; zero is a valid empty datagram.
    if (n < 0) {
        return false;
    }
    out->data.assign(buf, static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    out->from_ip = text;
    out->from_port = ntohs(from.sin_port);
    return true;
}

// True means the kernel accepted the whole datagram, not that it was delivered.
inline bool UdpSend(int fd, const std::string& ip, int port, const std::string& data) {
    sockaddr_in a = MakeAddress(ip, port);
    return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
           static_cast<ssize_t>(data.size());
}

// What a request listener saw.
struct SeenRequest {
    std::string start_line;
    std::string body;
    std::string client_ip;
    std::string my_ip;
    int client_port = 0;
};

// Copies the fields out at once, so tests need not keep the message alive. A null message gives
// empty strings and port 0.
inline SeenRequest Describe(const boost::shared_ptr<vrx_upnp::utils::HTTPInfo>& info) {
    SeenRequest seen;
    if (!info) {
        return seen;
    }
    info->GetStartLine(seen.start_line);
    // Drops the line end, so tests compare with "GET / HTTP/1.1" whether or not the stored line
    // carries CR LF.
    while (!seen.start_line.empty() &&
           (seen.start_line.back() == '\n' || seen.start_line.back() == '\r')) {
        seen.start_line.pop_back();
    }
    info->ReadBody(seen.body);
    info->GetClientIpAddress(seen.client_ip);
    info->GetMyIpAddress(seen.my_ip);
    info->GetClientPort(seen.client_port);
    return seen;
}

// Records the requests it is given; `answer` (if set) decides what to do
// with the session handle, else it is answered with `reply`.
class RecordingTCPListener : public vrx_upnp::network_layer::TCPRequestListener {
  public:
    // Read without the mutex on the thread that delivers the request, so set it before requests
    // can arrive. When set, it alone is responsible for the session; no default reply is sent.
    std::function<void(void* session)> answer;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

    void OnTCPRequestReceived(boost::shared_ptr<vrx_upnp::utils::HTTPInfo> request,
                              void* session) override;
    std::vector<SeenRequest> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // Succeeds with n or more requests, so an exact count needs a check of Seen() as well.
    bool WaitForCount(std::size_t n, Millis timeout = Millis(10000)) {
        return WaitUntil(
            mutex_, cv_, [&] { return seen_.size() >= n; }, timeout);
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SeenRequest> seen_;
};

class RecordingUDPListener : public vrx_upnp::network_layer::UDPRequestListener {
  public:
    void OnUDPRequestReceived(boost::shared_ptr<vrx_upnp::utils::HTTPInfo> request) override {
        // The message is read before the lock is taken, so a test waiting on the list is not held
        // up by it.
        SeenRequest seen = Describe(request);
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(seen);
        cv_.notify_all();
    }
    std::vector<SeenRequest> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    bool WaitForCount(std::size_t n, Millis timeout = Millis(10000)) {
        return WaitUntil(
            mutex_, cv_, [&] { return seen_.size() >= n; }, timeout);
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SeenRequest> seen_;
};

class RecordingResponseListener : public vrx_upnp::network_layer::ResponseListener {
  public:
    struct Seen {
        int session_id;
        unsigned int status;
        SeenRequest message;
    };
    void OnResponseReceived(boost::shared_ptr<vrx_upnp::utils::HTTPInfo> response,
                            const int& sessionId) override {
        // A null response is recorded as status 0 with an empty message, so it still counts for
        // WaitForCount.
        Seen seen{sessionId, response ? response->GetStatusCode() : 0u, Describe(response)};
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(seen);
        cv_.notify_all();
    }
    std::vector<Seen> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    bool WaitForCount(std::size_t n, Millis timeout = Millis(10000)) {
        return WaitUntil(
            mutex_, cv_, [&] { return seen_.size() >= n; }, timeout);
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
};

}  // namespace vrx_test

#include "network_layer/NetworkLayerApi.h"

namespace vrx_test {

// Defined after the class because it needs the send function declared by the header included just
// above. The request is recorded only after the answer call has returned, so a successful
// WaitForCount also means that the answering step is over. Each reply is a fresh heap string that
// this method neither keeps nor frees.
inline void RecordingTCPListener::OnTCPRequestReceived(
    boost::shared_ptr<vrx_upnp::utils::HTTPInfo> request, void* session) {
    SeenRequest seen = Describe(request);
    if (answer) {
        answer(session);
    } else {
        vrx_upnp::network_layer::SendResponsePacket(new std::string(reply),
                                                    static_cast<int>(reply.size()), session);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(seen);
    cv_.notify_all();
}

}  // namespace vrx_test

#endif
