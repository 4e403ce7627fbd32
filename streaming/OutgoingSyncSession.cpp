/*
 * Runs one HTTP exchange on the caller's thread over a non-blocking socket, turning each stall
 * into a bounded poll. Connect posts the resolution to a strand, whose handlers go on to the
 * connect, and sleeps until they report through flags under the mutex. From then on the plain
 * descriptor is used: the request goes out through WriteAll, and the answer comes in through
 * ReadSome, is fed to the response reader and handed out as header records and body slices.
 * Closing sets a flag and shuts the socket down, so later socket calls fail.
 */
#include "streaming/OutgoingSyncSession.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdlib>

#include "streaming/ChunkFraming.h"
#include "streaming/HeaderUtils.h"
#include "streaming/StreamingManager.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::NETWORK_LAYER;
using vrx_utils::log::STREAMING;

namespace {

constexpr int kMaxPort = 65535;

boost::system::error_code LastError() {
    return boost::system::error_code(errno, boost::system::system_category());
}

// Waits until `fd` is ready for `events`, at most `timeout`.
boost::system::error_code WaitReady(int fd, short events, std::chrono::milliseconds timeout) {
    // A fixed deadline keeps repeated signals from stretching the wait: with 1000 ms and an EINTR
    // after 400, the next poll gets about 600. A remainder under one millisecond truncates to 0
    // and counts as timed out.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return boost::asio::error::timed_out;
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // Also true for POLLERR and POLLHUP, which poll reports unasked; the caller's next send or
        // recv then gets the actual error or end of stream.
        if (n > 0) {
            return {};
        }
        if (n < 0 && errno != EINTR) {
            return LastError();
        }
    }
}

}  // namespace

OutgoingSyncSession::OutgoingSyncSession(boost::asio::io_context& io, const int& session_id,
                                         std::chrono::milliseconds io_timeout,
                                         std::chrono::milliseconds connect_wait)
    : session_id_(session_id),
      io_timeout_(io_timeout),
      connect_wait_(connect_wait),
      strand_(io.get_executor()),
      socket_(io),
      resolver_(io) {}

OutgoingSyncSession::~OutgoingSyncSession() {
    VRX_LOG(STREAMING, LEVEL_S, "~OutgoingSyncSession id [%d]", session_id_);
}

int OutgoingSyncSession::Connect(const std::string& ip, const int& port) {
    if (port < 0 || port > kMaxPort) {
        VRX_LOG(STREAMING, LEVEL_E, "Error: input string was not valid!");
        return INVALID_ADDRESS;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // One attempt per session: neither flag is ever reset, so connecting again takes a new object.
    if (connect_started_ || closed_) {
        VRX_LOG(STREAMING, LEVEL_E, "Error: connect failed!");
        return CONNECT_FAILED;
    }
    connect_started_ = true;
    peer_ip_ = ip;
    // The handlers may run after Connect has given up; each holds a reference so that the session
    // outlives them.
    boost::shared_ptr<OutgoingSyncSession> self = shared_from_this();
    const std::string port_text = std::to_string(port);
    boost::asio::post(strand_, [self, ip, port_text] {
        self->resolver_.async_resolve(
            ip, port_text,
            boost::asio::bind_executor(
                self->strand_, [self](const boost::system::error_code& error,
                                      const boost::asio::ip::tcp::resolver::results_type& results) {
                    self->HandleResolve(error, results);
                }));
    });
    VRX_LOG(STREAMING, LEVEL_I, "Waiting for the connection, sleeping for %lld ms",
            static_cast<long long>(connect_wait_.count()));
    // Waiting releases the mutex, which HandleResolve and HandleConnect need in order to report.
    // One budget covers both steps: at 5000 ms, a resolution taking 2000 leaves 3000 for the
    // connect. The predicate also catches a result set before the wait began, and spurious wakes.
    if (!cv_.wait_for(lock, connect_wait_, [this] { return connect_done_ || closed_; })) {
        VRX_LOG(STREAMING, LEVEL_E, "Error: timed_wait failed!");
        // Set under the same lock that found connect_done_ false, so a connect finishing right now
        // sees it in HandleConnect and closes its socket instead of marking the session connected.
        abandoned_ = true;
        boost::asio::post(strand_, [self] {
            boost::system::error_code ec;
            self->resolver_.cancel();
            self->socket_.close(ec);
        });
        return CONNECT_FAILED;
    }
    // CloseConnection can come between the connect's success and this thread's waking, hence the
    // second test.
    if (!connected_ || closed_) {
        VRX_LOG(STREAMING, LEVEL_E, "Error: connect failed!");
        return CONNECT_FAILED;
    }
    VRX_LOG(STREAMING, LEVEL_I, "Socket connected");
    return STREAMING_SUCCESS;
}

// Either starts the connect and leaves Connect asleep, or ends the attempt by setting
// connect_done_ with connected_ still false, which Connect reads as a failure.
void OutgoingSyncSession::HandleResolve(
    const boost::system::error_code& error,
    const boost::asio::ip::tcp::resolver::results_type& results) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error && !abandoned_ && !closed_) {
            VRX_LOG(STREAMING, LEVEL_I, "Invoking Sync Connect on socket");
            // Asynchronous, so that a peer that never answers holds no
            // worker thread; the caller waits all the same.
            boost::shared_ptr<OutgoingSyncSession> self = shared_from_this();
            // Tries the resolved endpoints in turn until one accepts. The handler never runs
            // inside this call, so holding the mutex here cannot deadlock with HandleConnect.
            boost::asio::async_connect(
                socket_, results,
                boost::asio::bind_executor(strand_, [self](const boost::system::error_code& e,
                                                           const boost::asio::ip::tcp::endpoint&) {
                    self->HandleConnect(e);
                }));
            return;
        }
        if (error) {
            VRX_LOG(STREAMING, LEVEL_E, "Resolve error [%s]", error.message().c_str());
        }
        connect_done_ = true;
    }
    VRX_LOG(STREAMING, LEVEL_I, "resolve_complete_condition_ notifying condition");
    cv_.notify_all();
}

void OutgoingSyncSession::HandleConnect(const boost::system::error_code& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        boost::system::error_code ec;
        if (error) {
            VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", error.message().c_str());
        } else if (abandoned_ || closed_) {
            // No caller will use this connection; fd_ stays -1, so nothing else holds the
            // descriptor being closed.
            socket_.close(ec);
        } else {
            VRX_LOG(STREAMING, LEVEL_I, "Sync Connect success");
            // Head and payload are separate writes; Nagle's algorithm could hold the second back
            // until the first is acknowledged.
            socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
            // send and recv are called directly on the descriptor and must return EAGAIN rather
            // than block, or io_timeout_ would have no effect.
            socket_.non_blocking(true, ec);
            fd_ = socket_.native_handle();
            connected_ = true;
        }
        connect_done_ = true;
    }
    VRX_LOG(STREAMING, LEVEL_I, "resolve_complete_condition_ notifying condition");
    cv_.notify_all();
}

// Sends everything or returns an error, in which case part of the data may already be out. The
// mutex covers only the fetching of the descriptor: held across the loop, it would keep
// CloseConnection from waking a blocked write.
boost::system::error_code OutgoingSyncSession::WriteAll(const char* data, std::size_t length) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_ || closed_) {
            return boost::asio::error::not_connected;
        }
        fd = fd_;
    }
    std::size_t done = 0;
    // send may take only a part: of 20000 bytes, 16000 accepted leaves 4000 for the next round.
    // The time-out starts afresh at each wait, so it limits a stall, not the whole transfer.
    while (done < length) {
        // With MSG_NOSIGNAL a write to a closed connection gives EPIPE instead of a SIGPIPE, which
        // by default ends the process.
        const ssize_t n = ::send(fd, data + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return LastError();
        }
        const boost::system::error_code ec = WaitReady(fd, POLLOUT, io_timeout_);
        if (ec) {
            return ec;
        }
    }
    return {};
}

// Tries the receive first and polls only when nothing is there. `capacity` must be from 1 to
// kSyncReadBufferSize: more would overrun read_buffer_, and 0 would make recv return 0, which is
// taken for the end of the stream.
boost::system::error_code OutgoingSyncSession::ReadSome(unsigned int capacity,
                                                        unsigned int& bytes) {
    bytes = 0;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_ || closed_) {
            return boost::asio::error::not_connected;
        }
        fd = fd_;
    }
    for (;;) {
        const ssize_t n = ::recv(fd, read_buffer_, capacity, 0);
        if (n > 0) {
            bytes = static_cast<unsigned int>(n);
            return {};
        }
        if (n == 0) {
            return boost::asio::error::eof;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return LastError();
        }
        const boost::system::error_code ec = WaitReady(fd, POLLIN, io_timeout_);
        if (ec) {
            return ec;
        }
    }
}

int OutgoingSyncSession::Write(const ReqHeaderInfo*& header) {
    std::string head;
    head.reserve(1024);
    // Formed in memory first, so a header that cannot be formed leaves the socket and the request
    // state untouched.
    const int result = FormReqHeader(header, head);
    if (result != STREAMING_SUCCESS) {
        VRX_LOG(STREAMING, LEVEL_E, "Failed to form request header!");
        return result;
    }
    // The reader needs the method before the answer comes: a response to HEAD has no body even
    // when its header gives a length.
    reader_.SetRequestType(header->request_type);
    chunked_ = header->version == HTTP_1_1 && IsChunkedCoding(header->transfer_encoding);
    read_after_write_ = header->expect != nullptr || header->request_type == utils::HTTP_GET ||
                        header->request_type == utils::HTTP_HEAD;
    const boost::system::error_code ec = WriteAll(head.data(), head.size());
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Write to socket failed! Error: [%s]",
                ec.message().c_str());
        return SOCKET_IO_FAILED;
    }
    return STREAMING_SUCCESS;
}

int OutgoingSyncSession::Write(void* data, const unsigned int& length, const bool& last) {
    read_after_write_ = last;
    const char* bytes = static_cast<const char*>(data);
    boost::system::error_code ec;
    // An empty payload that is not the last must not be framed, since a chunk of size 0 ends the
    // body. It goes to WriteAll, which then sends nothing and only checks the connection.
    if (chunked_ && (length > 0 || last)) {
        unsigned int written = 0;
        char* frame = FrameChunkedPayload(bytes, length, last, written);
        if (frame == nullptr) {
            VRX_LOG(STREAMING, LEVEL_E, "ALLOC FAILURE!");
            ShutDown();
            Remove();
            return ALLOC_FAILED;
        }
        ec = WriteAll(frame, written);
        std::free(frame);
    } else {
        ec = WriteAll(bytes, length);
    }
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Write to socket failed! Error: [%s]",
                ec.message().c_str());
        return SOCKET_IO_FAILED;
    }
    return STREAMING_SUCCESS;
}

// Looks at the reader before the socket, since bytes already fed may hold the head wanted now, as
// when a 100 and the final response arrive together; reading first could wait for data that never
// comes.
int OutgoingSyncSession::ReadHeader(ResHeaderInfo** header, void** body, unsigned int& length,
                                    bool& complete) {
    *header = nullptr;
    *body = nullptr;
    length = 0;
    complete = false;
    for (;;) {
        if (response_done_) {
            // A final response follows the interim one.
            response_done_ = false;
            head_received_ = false;
            const ResponseReader::Outcome outcome = reader_.NextResponse();
            if (outcome != ResponseReader::FEED_OK) {
                return ParseFailed(outcome);
            }
        }
        if (reader_.HeadComplete()) {
            head_received_ = true;
            ResHeaderInfo* record = FormResponseHeaderInfo(reader_.Info());
            if (record == nullptr) {
                VRX_LOG(STREAMING, LEVEL_E, "Alloc Failure!");
                ShutDown();
                Remove();
                return ALLOC_FAILED;
            }
            *header = record;
            // Only noted here: the next call moves the reader on, so a failure in the following
            // response does not cost the caller this head.
            if (reader_.IsInterim()) {
                response_done_ = true;
                complete = true;
                return STREAMING_SUCCESS;
            }
            complete = reader_.Complete();
            *body = reader_.TakeBody(length);
            return STREAMING_SUCCESS;
        }
        unsigned int bytes = 0;
        // Capped by the reader's HeadRoom as well as by the buffer: a room of 500 reads at most
        // 500 bytes, one of 20000 at most 8192.
        const boost::system::error_code ec =
            ReadSome(std::min(kSyncReadBufferSize, reader_.HeadRoom()), bytes);
        // Unlike a parse or allocation failure, a socket failure calls neither ShutDown nor
        // Remove; ending the session is left to the caller.
        if (ec) {
            VRX_LOG(STREAMING, LEVEL_E, "[OutgoingSyncSession] read_some failed! ec = [%s]",
                    ec.message().c_str());
            return SOCKET_IO_FAILED;
        }
        const ResponseReader::Outcome outcome = reader_.Feed(read_buffer_, bytes);
        if (outcome != ResponseReader::FEED_OK) {
            return ParseFailed(outcome);
        }
    }
}

int OutgoingSyncSession::ReadData(void** body, unsigned int& length, bool& complete) {
    *body = nullptr;
    length = 0;
    complete = false;
    if (reader_.Complete()) {
        // Nothing more comes; a read would only wait for the peer to close.
        complete = true;
        *body = reader_.TakeBody(length);
        return STREAMING_SUCCESS;
    }
    unsigned int bytes = 0;
    // The head limit applies only until the head is complete; body reads use the whole buffer.
    const unsigned int capacity = head_received_ || reader_.HeadComplete()
                                      ? kSyncReadBufferSize
                                      : std::min(kSyncReadBufferSize, reader_.HeadRoom());
    const boost::system::error_code ec = ReadSome(capacity, bytes);
    if (ec) {
        VRX_LOG(STREAMING, LEVEL_E, "Error: Socket read failed! Error Code [%s]",
                ec.message().c_str());
        return SOCKET_IO_FAILED;
    }
    // Success with no body bytes and `complete` false is possible, as when the read ended inside a
    // chunk-size line; the caller then calls again.
    const ResponseReader::Outcome outcome = reader_.Feed(read_buffer_, bytes);
    if (outcome != ResponseReader::FEED_OK) {
        return ParseFailed(outcome);
    }
    *body = reader_.TakeBody(length);
    complete = reader_.Complete();
    return STREAMING_SUCCESS;
}

// Common end for a response that cannot be parsed. ShutDown releases the mutex before Remove calls
// the manager, so the session is not locked during that call.
int OutgoingSyncSession::ParseFailed(ResponseReader::Outcome outcome) {
    if (outcome == ResponseReader::FEED_HEAD_TOO_LARGE) {
        VRX_LOG(STREAMING, LEVEL_E, "Response head exceeds %u bytes!", kMaxResponseHeadBytes);
    }
    VRX_LOG(STREAMING, LEVEL_E, "Parsing Failure!");
    ShutDown();
    Remove();
    return PARSE_FAILED;
}

void OutgoingSyncSession::Remove() {
    boost::shared_ptr<StreamingManager> manager = StreamingManager::Peek();
    if (manager) {
        manager->ClientSessionCompleted(session_id_);
    }
}

void OutgoingSyncSession::ShutDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    ShutDownLocked();
}

// Only shut down here: the descriptor stays open until the session is
// destroyed, so a call blocked on it from another thread wakes on a socket
// that is still ours rather than on a number the system may have reused.
void OutgoingSyncSession::ShutDownLocked() {
    VRX_LOG(STREAMING, LEVEL_S, "Closing socket OutgoingSyncSession id [%d]", session_id_);
    closed_ = true;
    // Before the connect is done fd_ is -1 and the flag alone takes effect. ENOTCONN means the
    // connection is already gone, so it is not logged.
    if (fd_ >= 0 && ::shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN) {
        VRX_LOG(STREAMING, LEVEL_E,
                "OutgoingSyncSession Socket shutdown error, possibly shutdown already!");
    }
    VRX_LOG(STREAMING, LEVEL_S, "sync socket closed");
}

void OutgoingSyncSession::CloseConnection() {
    VRX_LOG(STREAMING, LEVEL_S, "closing OutgoingSyncSession id [%d]", session_id_);
    std::lock_guard<std::mutex> lock(mutex_);
    // While connect_done_ is false fd_ is unset and shutdown cannot reach the attempt, so the
    // socket is closed on the strand. After a finished connect no close is posted: it would free
    // the descriptor while the calling thread may be using it.
    if (connect_started_ && !connect_done_) {
        VRX_LOG(STREAMING, LEVEL_S, "invoking resolver.cancel()");
        boost::shared_ptr<OutgoingSyncSession> self = shared_from_this();
        boost::asio::post(strand_, [self] {
            boost::system::error_code ec;
            self->resolver_.cancel();
            self->socket_.close(ec);
        });
    }
    ShutDownLocked();
    cv_.notify_all();  // a Connect waiting gives up
}

// Gives the text handed to Connect, not an address resolved from it, as soon as an attempt has
// begun and even if it failed. On 1, `ip` is left as it was.
int OutgoingSyncSession::GetOutgoingSessionIp(std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peer_ip_.empty()) {
        return 1;
    }
    ip = peer_ip_;
    return 0;
}

}  // namespace streaming
}  // namespace vrx_upnp
