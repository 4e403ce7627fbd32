/*
 * Serves one HTTP request on an accepted connection and then closes it. RegisterRead starts the
 * deadline and the first read, CallbackRead feeds the parser until the request is complete, and
 * __Dispatch hands it to the callback handler with a handle to the session. The answer comes back
 * through RegisterWrite or Write, and those paths end in __Finish, which closes the socket and
 * tells the owner once. The session must be owned by a shared_ptr, because pending operations keep
 * it alive through shared_from_this. mutex_ guards the socket, the timer and the response state,
 * and is not held when __Finish is called.
 */
#include "network_layer/IncomingTCPSession.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <boost/asio/write.hpp>

#include "network_layer/CallBackHandler.h"
#include "network_layer/FaultResponses.h"
#include "utils/HTTPParser.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace network_layer {

using boost::system::error_code;
using utils::HTTPInfo;
using utils::HTTPParser;
using vrx_utils::log::LEVEL_A;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::NETWORK_LAYER;

constexpr std::chrono::milliseconds IncomingTCPSession::kRequestTimeout;
// Shared by the sessions of the process and atomic, so it can be changed while they run.
// RegisterRead reads it once, so a change does not move a deadline already set.
std::atomic<long long> IncomingTCPSession::request_timeout_ms_{
    IncomingTCPSession::kRequestTimeout.count()};

constexpr std::chrono::milliseconds IncomingTCPSession::kWriteTimeout;
std::atomic<long long> IncomingTCPSession::write_timeout_ms_{
    IncomingTCPSession::kWriteTimeout.count()};

namespace {
// Keeps a caller's length within the data: 500 for a 417-byte string gives 417, and -1 gives 0.
std::size_t BoundedLength(int length, std::size_t available) {
    return length <= 0 ? 0 : std::min(static_cast<std::size_t>(length), available);
}
}  // namespace

IncomingTCPSession::IncomingTCPSession(boost::asio::io_context& service,
                                       boost::shared_ptr<Notify> owner, int handlerId)
    : socket_(service),
      handler_id_(handlerId),
      binary_response_(nullptr),
      owner_(owner),
      request_(new HTTPInfo()),
      string_response_(nullptr),
      timer_(service),
      head_bytes_(0),
      dispatched_(false),
      writing_(false),
      owner_told_(false) {
    buffer_.fill(0);
}

// Releases a response whose write handler never ran. The two kinds need different calls: the
// string comes from new, the binary buffer from malloc.
IncomingTCPSession::~IncomingTCPSession() {
    delete string_response_;
    free(binary_response_);
}

// Zero or a negative value restores the default instead of turning the limit off.
void IncomingTCPSession::SetRequestTimeout(std::chrono::milliseconds timeout) {
    request_timeout_ms_ = timeout.count() > 0 ? timeout.count() : kRequestTimeout.count();
}

void IncomingTCPSession::SetWriteTimeout(std::chrono::milliseconds timeout) {
    write_timeout_ms_ = timeout.count() > 0 ? timeout.count() : kWriteTimeout.count();
}

// Call once, after the socket has been accepted. The failure path leaves the locked block first,
// because __Finish takes mutex_ again through ShutDown and a std::mutex cannot be locked twice by
// one thread.
void IncomingTCPSession::RegisterRead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error_code ec;
        socket_.non_blocking(true, ec);
        if (!ec) {
            // Set once for the whole request and not renewed by later reads, so a peer sending a
            // byte now and then still has to finish in time.
            timer_.expires_after(std::chrono::milliseconds(request_timeout_ms_.load()));
            boost::shared_ptr<IncomingTCPSession> self = shared_from_this();
            timer_.async_wait([self](const error_code& e) { self->__OnDeadline(e); });
            __DoRead();
            return;
        }
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_E,
            "[IncomingTCPSession::RegisterRead] Socket set non_blocking_io failed");
    __Finish();
}

// Call with mutex_ held. One read is pending at a time, so buffer_ belongs to that read until its
// handler runs.
void IncomingTCPSession::__DoRead() {
    boost::shared_ptr<IncomingTCPSession> self = shared_from_this();
    socket_.async_read_some(boost::asio::buffer(buffer_.data(), buffer_.size()),
                            [self](const error_code& ec, std::size_t bytes) {
                                self->CallbackRead(ec, static_cast<unsigned int>(bytes));
                            });
}

void IncomingTCPSession::__OnDeadline(const error_code& ec) {
    if (ec) {
        return;  // cancelled: the request arrived or the session ended
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cancelling a timer cannot recall a handler that is already queued, so a deadline that
        // expires just as the request completes is caught here and does not close the connection
        // under the listener.
        if (dispatched_ || !socket_.is_open()) {
            return;
        }
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_E, "No complete request within %lld ms, closing connection",
            static_cast<long long>(request_timeout_ms_.load()));
    __Finish();
}

// Parsing needs no lock: the next read is started at the very end, so no second handler works on
// request_ at the same time.
void IncomingTCPSession::CallbackRead(const error_code& ec, unsigned int bytes) {
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "CallbackRead] Socket Error: %s", ec.message().c_str());
        __Finish();
        return;
    }
    if (bytes > 0) {
        bool head_was_complete = request_->GetStatus() >= utils::STAGE_HEAD_COMPLETE;
        int result = HTTPParser::Parse(buffer_.data(), bytes, request_);
        if (result != utils::kParseOk || request_->GetState() == utils::STATE_ERROR) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "PARSER FAILURE Status: %d and Buffer : %.*s",
                    request_->GetStatus(), static_cast<int>(bytes), buffer_.data());
            __Finish();
            return;
        }
        // Tells the parser that the next chunk continues this message.
        request_->SetParsingStatus(utils::PARSING_CONTINUE);
        // Counts just the chunks that leave the head unfinished. With chunks of 300, 300 and 200
        // bytes where the third ends the head, head_bytes_ stays at 600, so body bytes arriving
        // with the end of the head are not charged to it.
        if (!head_was_complete && request_->GetStatus() < utils::STAGE_HEAD_COMPLETE) {
            head_bytes_ += bytes;
        }
        if (head_bytes_ > kMaxHeadBytes) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Request head exceeds %zu bytes, closing connection",
                    kMaxHeadBytes);
            __Finish();
            return;
        }
        // The declared length refuses a large body before it arrives, and the processed size
        // catches one that grows past the limit whatever was declared. Both come before the
        // completeness test, so an oversized request is not dispatched even if it ends in this
        // chunk.
        if (request_->GetStatus() >= utils::STAGE_HEAD_COMPLETE &&
            (request_->GetContentLength() > kMaxBodyBytes ||
             request_->GetProcessedBodySize() > kMaxBodyBytes)) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Request body exceeds %zu bytes, closing connection",
                    kMaxBodyBytes);
            __Finish();
            return;
        }
        if (request_->GetState() == utils::STATE_COMPLETE) {
            __Dispatch();
            return;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket_.is_open()) {
        return;  // closed meanwhile; the pending read would only be aborted
    }
    buffer_.fill(0);
    __DoRead();
}

void IncomingTCPSession::__Dispatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under mutex_ together with the cancel, so __OnDeadline sees either an unfinished
        // request or this flag.
        dispatched_ = true;
        error_code timer_ec;
        timer_.cancel(timer_ec);
        try {
            error_code ec;
            boost::asio::ip::tcp::endpoint local = socket_.local_endpoint(ec);
            // A peer may already have gone, in which case the lookup fails, the address stays
            // unset and the request is dispatched all the same.
            if (!ec) {
                request_->SetMyIpAddress(local.address().to_string());
            }
            boost::asio::ip::tcp::endpoint remote = socket_.remote_endpoint(ec);
            if (!ec) {
                request_->SetClientIpAddress(remote.address().to_string());
                request_->SetClientPort(remote.port());
            }
        } catch (const std::exception& e) {
            // The request itself is intact; the listener sees empty addresses.
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Exception in CallbackRead: %s", e.what());
        } catch (...) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Unknown Exception in CallbackRead");
        }
    }
    // One request per connection: no further read.
    CallBackHandler* handler = CallBackHandler::PeekInstance();
    // With no read pending, this heap-allocated reference keeps the session alive until the answer
    // is ready. A result of 0 passes the handle on, to be given back through ReleaseHandle. Any
    // other result leaves it here to be deleted.
    boost::shared_ptr<IncomingTCPSession>* handle =
        new boost::shared_ptr<IncomingTCPSession>(shared_from_this());
    int result = 1;
    if (handler != nullptr) {
        result = handler->InvokeTCPRequestHandler(request_, handle);
    }
    if (result != 0) {
        delete handle;
        // RegisterWrite takes over the string. The length leaves out the terminating zero of the
        // array.
        RegisterWrite(new std::string(kDispatchFailedResponse),
                      static_cast<int>(sizeof(kDispatchFailedResponse) - 1));
    }
}

// Call with mutex_ held. The data must stay in place until CallbackWrite, which is why callers
// store it in a member first. writing_ is not cleared again, so a session sends at most one
// response.
void IncomingTCPSession::__StartWrite(const char* data, std::size_t length) {
    writing_ = true;
    boost::shared_ptr<IncomingTCPSession> self = shared_from_this();
    boost::asio::async_write(socket_, boost::asio::buffer(data, length),
                             [self](const error_code& ec, std::size_t bytes) {
                                 self->CallbackWrite(ec, static_cast<unsigned int>(bytes));
                             });
}

// Takes ownership of `data` in every case and returns 0 even when the response is dropped, so the
// caller must not touch the string afterwards. A null pointer, a closed socket and a write already
// begun all count as dropped and finish the session.
int IncomingTCPSession::RegisterWrite(std::string* data, const int& length) {
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (data == nullptr || !socket_.is_open() || writing_) {
            dropped = true;
        } else {
            VRX_LOG(NETWORK_LAYER, LEVEL_D, "Async RegisterWrite Write");
            string_response_ = data;
            __StartWrite(data->data(), BoundedLength(length, data->size()));
        }
    }
    if (dropped) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Socket Closed resetting self ref ");
        delete data;
        __Finish();
    }
    return 0;
}

// Works like the string overload, but `data` must come from malloc and hold at least `length`
// bytes, since there is no size here to check against.
int IncomingTCPSession::RegisterWrite(char* data, const int& length) {
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (data == nullptr || !socket_.is_open() || writing_) {
            dropped = true;
        } else {
            VRX_LOG(NETWORK_LAYER, LEVEL_D, "Async RegisterWrite Write");
            binary_response_ = data;
            __StartWrite(data, length > 0 ? static_cast<std::size_t>(length) : 0);
        }
    }
    if (dropped) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Socket Closed resetting self ref ");
        free(data);
        __Finish();
    }
    return 0;
}

// Sends on the calling thread and leaves `data` with the caller. The session is finished whether
// or not the write succeeds. mutex_ is held throughout, so a ShutDown from another thread waits
// until the write ends.
int IncomingTCPSession::Write(const std::string& data, const int& length) {
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error_code ec;
        if (!socket_.is_open() || writing_) {
            // Covers both a closed socket and an asynchronous response already under way, whose
            // bytes would otherwise mix with these.
            ec = boost::asio::error::bad_descriptor;
        } else {
            ec = __WriteAll(data.data(), BoundedLength(length, data.size()));
        }
        if (ec) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Write to socket failed! Error: [%s]",
                    ec.message().c_str());
            result = 2004;
        }
    }
    __Finish();
    return result;
}

error_code IncomingTCPSession::__WriteAll(const char* data, std::size_t length) {
    // A plain blocking write would wait for ever on a peer that stops
    // reading; waiting for room with a limit bounds it.
    error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) {
        return ec;
    }
    const int fd = socket_.native_handle();
    const int timeout = static_cast<int>(write_timeout_ms_.load());
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which by default would end the process.
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent > 0) {
            // send may take just part of the data: if 200 of 417 bytes fit, the loop goes on with
            // the remaining 217.
            data += sent;
            length -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // errno has a meaning just for a negative result, so a result of 0 gets a fixed code.
            return error_code(sent == 0 ? EPIPE : errno, boost::system::system_category());
        }
        pollfd ready = {fd, POLLOUT, 0};
        // The limit applies to each wait for room and not to the whole write, so a slow peer that
        // keeps reading is served. An interrupted wait, or one that ends with a socket error, goes
        // back to send, which reports any real failure.
        const int result = ::poll(&ready, 1, timeout);
        if (result == 0) {
            return boost::asio::error::timed_out;
        }
        if (result < 0 && errno != EINTR) {
            return error_code(errno, boost::system::system_category());
        }
    }
    return error_code();
}

// The error is not examined, because a failed write ends like a successful one: the response is
// freed and the session finished.
void IncomingTCPSession::CallbackWrite(const error_code& /*ec*/, unsigned int /*bytes*/) {
    VRX_LOG(NETWORK_LAYER, LEVEL_A, "CallbackWrite new completed");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delete string_response_;
        string_response_ = nullptr;
        free(binary_response_);
        binary_response_ = nullptr;
    }
    __Finish();
}

// May be called repeatedly, and a second call finds the socket closed. Closing makes a pending
// read or write complete with an error, and its handler then drops its reference to the session.
void IncomingTCPSession::ShutDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    error_code ec;
    timer_.cancel(ec);
    if (!socket_.is_open()) {
        return;
    }
    // An error here, for instance because the peer has already disconnected, does not prevent the
    // close below.
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "TCP Socket shutdown error, possibly shutdown already!");
    }
    socket_.close(ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "TCP Socket close error, possibly closed already!");
    }
}

// Call without mutex_, which ShutDown takes itself. The socket is closed before the owner hears of
// it.
void IncomingTCPSession::__Finish() {
    ShutDown();
    __NotifyOwner();
}

void IncomingTCPSession::__NotifyOwner() {
    // The exchange lets exactly one caller through, even when a deadline and a failing read finish
    // the session on two threads at once.
    if (owner_told_.exchange(true)) {
        return;
    }
    // The owner is held weakly, so a session may outlive it, and then nobody is told.
    boost::shared_ptr<Notify> owner = owner_.lock();
    if (owner) {
        owner->SessionCompleted(handler_id_);
    }
}

void IncomingTCPSession::ReleaseHandle(void* session) {
    if (session == nullptr) {
        return;
    }
    boost::shared_ptr<IncomingTCPSession>* handle =
        static_cast<boost::shared_ptr<IncomingTCPSession>*>(session);
    // The copy keeps the session alive through __Finish after the handle is gone. A handle may be
    // released once and is invalid afterwards.
    boost::shared_ptr<IncomingTCPSession> target = *handle;
    delete handle;
    if (target) {
        target->__Finish();
    }
}

// Returns an additional reference and leaves the handle valid, so it still has to go to
// ReleaseHandle. A null handle gives an empty pointer.
boost::shared_ptr<IncomingTCPSession> IncomingTCPSession::FromHandle(void* session) {
    if (session == nullptr) {
        return boost::shared_ptr<IncomingTCPSession>();
    }
    return *static_cast<boost::shared_ptr<IncomingTCPSession>*>(session);
}

}  // namespace network_layer
}  // namespace vrx_upnp
