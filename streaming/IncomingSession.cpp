#include "streaming/IncomingSession.h"

#include <boost/asio/post.hpp>
#include <utility>

#include "streaming/Continuation.h"
#include "streaming/HeaderUtils.h"
#include "streaming/SocketClose.h"
#include "streaming/SocketSendRoom.h"
#include "streaming/StreamingRecords.h"
#include "streaming/TCPServer.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::NETWORK_LAYER;
using vrx_utils::log::STREAMING;

namespace {

ServerAppCallbacks CopyTable(const ServerAppCallbacks* callbacks) {
    ServerAppCallbacks copy{};
    if (callbacks != nullptr) {
        copy = *callbacks;
    }
    return copy;
}

}  // namespace

IncomingSession::IncomingSession(boost::asio::io_context& io, const ServerAppCallbacks* callbacks,
                                 boost::shared_ptr<TCPServer> server, const int& server_id,
                                 const int& session_id)
    : session_id_(session_id),
      socket_(io),
      writer_(socket_),
      callbacks_(CopyTable(callbacks)),
      server_(std::move(server)),
      server_id_(server_id),
      idle_timer_(io),
      closer_(socket_, io) {}

IncomingSession::~IncomingSession() = default;

bool IncomingSession::GoneLocked() {
    if (active_) {
        return false;
    }
    VRX_LOG(STREAMING, LEVEL_S, "Server %d's Session %d info not found", server_id_, session_id_);
    return true;
}

void IncomingSession::RegisterRead(const SessionTimeouts& timeouts, bool nodelay) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_) {
        return;
    }
    timeouts_ = timeouts;
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    if (!ec && !reader_.HasBuffer()) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    }
    if (ec) {
        lock.unlock();
        FailSession("set-up", ec);
        return;
    }
    if (!nodelay) {
        socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    }
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "socket set_option failed for tcp::no_delay, [%s]!",
                ec.message().c_str());
    }
    ArmIdleTimerLocked(timeouts_.head);
    DoReadLocked(READ_HEAD);
}

void IncomingSession::ArmIdleTimerLocked(std::chrono::milliseconds timeout) {
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    idle_timer_.expires_after(timeout);
    idle_timer_.async_wait(
        [self](const boost::system::error_code& error) { self->OnIdleTimeout(error); });
}

void IncomingSession::DoReadLocked(ReadKind kind) {
    if (read_in_flight_ || !active_ || ending_) {
        return;
    }
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    if (kind == READ_WATCH) {
        StartWatchReadLocked();
        return;
    }
    if (!reader_.HasBuffer()) {
        return;
    }
    read_in_flight_ = true;
    read_kind_ = kind;
    if (kind == READ_BODY) {
        // Re-armed by every read, so it measures the time without a byte;
        // the application's time in payload_received does not count.
        ArmIdleTimerLocked(timeouts_.body_idle);
    }
    socket_.async_read_some(
        kind == READ_HEAD ? reader_.HeadSpace() : reader_.BodySpace(),
        AsContinuation([self, kind](const boost::system::error_code& error, size_t n) {
            self->OnRead(kind, error, n);
        }));
}

void IncomingSession::FailSession(const char* what, const boost::system::error_code& error) {
    {
        // A read and a write may fail together: the application hears once.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_ || ending_) {
            return;
        }
        ending_ = true;
        ShutDownLocked();
    }
    VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", error.message().c_str());
    VRX_LOG(STREAMING, LEVEL_S, "Session %d failed in %s", session_id_, what);
    callbacks_.exception_callback(server_id_, session_id_, SOCKET_CLOSED);
    CompleteSession();
}

void IncomingSession::BodyParseFailed(std::unique_lock<std::mutex>& lock) {
    VRX_LOG(STREAMING, LEVEL_E, "Parsing Failure!");
    const bool answered = writer_.ResponseStarted();
    if (!answered) {
        // The 400 goes out first; its completion reports the failure.
        report_on_close_ = true;
    }
    lock.unlock();
    if (answered) {
        // A 400 now would land inside the response already on its way.
        FailSession("body parse",
                    boost::system::errc::make_error_code(boost::system::errc::protocol_error));
        return;
    }
    RegisterWriteWithErrorCode(400);
}

void IncomingSession::AfterRequestCompleteLocked() {
    idle_timer_.cancel();
    // Nothing more is read into it: the next connection can have it.
    if (!read_in_flight_) {
        reader_.ReleaseBuffer();
    }
    DoReadLocked(READ_WATCH);
}

void IncomingSession::OnRead(ReadKind kind, const boost::system::error_code& error,
                             std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (GoneLocked()) {
        return;
    }
    read_in_flight_ = false;
    if (closer_.Active()) {
        if (kind != READ_WATCH) {
            reader_.OnDroppedBytes(static_cast<unsigned int>(bytes));
        }
        DrainOn(lock, error, bytes);
        return;
    }
    const unsigned int n = static_cast<unsigned int>(bytes);
    if (kind == READ_HEAD) {
        OnHeadRead(lock, error, n);
    } else if (kind == READ_BODY) {
        OnBodyRead(lock, error, n);
    } else if (!error) {
        // Bytes after a complete request (a pipelined one: every response
        // closes the connection) are not served.
        DoReadLocked(READ_WATCH);
    } else if (!writer_.Finished() && error != boost::asio::error::operation_aborted) {
        // Not our own close, nor the end after the final write (or its
        // failure): the peer went away.
        lock.unlock();
        FailSession("peer closed", error);
    }
}

void IncomingSession::OnHeadRead(std::unique_lock<std::mutex>& lock,
                                 const boost::system::error_code& error, unsigned int bytes) {
    if (error) {
        lock.unlock();
        FailSession("read", error);
        return;
    }
    if (!reader_.HasBuffer()) {
        return;
    }
    switch (reader_.OnHeadBytes(bytes)) {
        case RequestReader::HEAD_BAD:
            VRX_LOG(STREAMING, LEVEL_E, "Parsing Failure!");
            // fall through
        case RequestReader::HEAD_TOO_LARGE:
            lock.unlock();
            RegisterWriteWithErrorCode(400);
            return;
        case RequestReader::HEAD_PARTIAL:
            DoReadLocked(READ_HEAD);
            return;
        case RequestReader::HEAD_COMPLETE:
            break;
    }
    DeliverHead(lock);
}

void IncomingSession::DeliverHead(std::unique_lock<std::mutex>& lock) {
    head_received_ = true;
    idle_timer_.cancel();
    ReqHeaderInfo* header = reader_.FormHeader();
    if (header == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "Alloc Failure!");
        lock.unlock();
        RegisterWriteWithErrorCode(500);
        return;
    }
    has_expect_ = header->expect != nullptr;
    unsigned int length = 0;
    char* body = reader_.Body(length);
    const bool complete = reader_.Complete();
    // The address the accept filled in: no getpeername per request.
    peer_ip_ = reader_.SetPeer(peer_);
    in_callback_ = true;
    lock.unlock();
    callbacks_.request_received(server_id_, session_id_, header, body, length, complete);
    lock.lock();
    AfterCallback(lock, complete, true);
}

void IncomingSession::AfterCallback(std::unique_lock<std::mutex>& lock, bool complete,
                                    bool after_head) {
    (void)lock;
    in_callback_ = false;
    if (!active_) {
        return;
    }
    if (!writer_.Empty()) {
        VRX_LOG(STREAMING, LEVEL_S, "async_write [%d] [%d]", server_id_, session_id_);
        PumpWritesLocked();
    }
    if (complete) {
        AfterRequestCompleteLocked();
    } else if (!writer_.Finished() && (!after_head || !has_expect_ || writer_.ResponseStarted())) {
        // Any method's body is read and handed on, not only a POST's: left
        // unread it would hide the peer's close for good. With Expect the
        // body waits for the "100" (or for a response the client sends it
        // after anyway).
        DoReadLocked(READ_BODY);
    }
}

void IncomingSession::OnBodyRead(std::unique_lock<std::mutex>& lock,
                                 const boost::system::error_code& error, unsigned int bytes) {
    if (error) {
        if (writer_.Finished() && error == boost::asio::error::eof) {
            // The answer is complete and on its way; the client only
            // stopped sending.
            return;
        }
        lock.unlock();
        FailSession("body read", error);
        return;
    }
    if (!reader_.HasBuffer()) {
        return;
    }
    if (!reader_.OnBodyBytes(bytes)) {
        BodyParseFailed(lock);
        return;
    }
    unsigned int length = 0;
    char* body = reader_.Body(length);
    const bool complete = reader_.Complete();
    in_callback_ = true;
    lock.unlock();
    callbacks_.payload_received(server_id_, session_id_, body, length, complete);
    lock.lock();
    AfterCallback(lock, complete, false);
}

int IncomingSession::RegisterWrite(const ResHeaderInfo* header, const bool& last) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || ending_ || !writer_.TakesHead()) {
        VRX_LOG(STREAMING, LEVEL_E, "Session %d takes no more writes!", session_id_);
        return STREAMING_FAILURE;
    }
    const int result = writer_.QueueHead(header, last);
    PumpWritesLocked();
    return result;
}

void IncomingSession::RegisterWriteWithErrorCode(const unsigned int& status) {
    ResHeaderInfo header;
    InitializeResponseInfo(&header);
    header.version = HTTP_1_1;
    header.status_code = status;
    if (RegisterWrite(&header, true) != STREAMING_SUCCESS) {
        VRX_LOG(STREAMING, LEVEL_D, "Register Write failed.");
        ShutDown();
        CompleteSession();
    }
}

void IncomingSession::PostEmptyPayloadSentLocked() {
    // Posted rather than called here: the caller may hold a lock that its
    // payload_sent takes, and a caller that answers payload_sent with
    // another empty payload would otherwise recurse without end.
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    boost::asio::post(socket_.get_executor(), [self] { self->EmptyPayloadSent(); });
}

int IncomingSession::RegisterWrite(void* data, const unsigned int& length, const bool& last) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_ || ending_ || writer_.Finished()) {
        VRX_LOG(STREAMING, LEVEL_E, "Session %d takes no more writes!", session_id_);
        return STREAMING_FAILURE;
    }
    if (length == 0 && !last) {
        PostEmptyPayloadSentLocked();
        return STREAMING_SUCCESS;
    }
    if (!writer_.QueuePayload(static_cast<char*>(data), length, last)) {
        VRX_LOG(STREAMING, LEVEL_E, "ALLOC FAILURE!");
        lock.unlock();
        ShutDown();
        CompleteSession();
        return ALLOC_FAILED;
    }
    VRX_LOG(STREAMING, LEVEL_S, "async_write 2 [%d] [%d]", server_id_, session_id_);
    PumpWritesLocked();
    return STREAMING_SUCCESS;
}

int IncomingSession::RegisterFileWrite(int fd, long long offset, unsigned int length, bool last) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || ending_ || writer_.Finished()) {
        VRX_LOG(STREAMING, LEVEL_E, "Session %d takes no more writes!", session_id_);
        return STREAMING_FAILURE;
    }
    if (fd < 0 || offset < 0 || writer_.AdoptFile(fd) != STREAMING_SUCCESS) {
        return INVALID_PARAMS;
    }
    if (length == 0 && !last) {
        PostEmptyPayloadSentLocked();
        return STREAMING_SUCCESS;
    }
    writer_.QueueFile(offset, length, last);
    PumpWritesLocked();
    return STREAMING_SUCCESS;
}

void IncomingSession::EmptyPayloadSent() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_) {
            return;
        }
    }
    callbacks_.payload_sent(server_id_, session_id_, 0);
}

void IncomingSession::PumpWritesLocked() {
    // Writes registered during a request or body callback go out when it
    // returns, so the callback can still replace its head.
    if (in_callback_ || writer_.InFlight() || writer_.Empty() || !active_) {
        return;
    }
    writer_.BeginFront();
    DoWriteSomeLocked();
}

// Written piecewise rather than with async_write so that every operation
// on the socket is started under mutex_, like the close that may race it.
void IncomingSession::DoWriteSomeLocked() {
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    if (writer_.Front().file >= 0) {
        writer_.WaitWritable(AsContinuation([self](const boost::system::error_code& wait_error) {
            std::unique_lock<std::mutex> lock(self->mutex_);
            if (self->GoneLocked() || self->writer_.Empty() || self->writer_.Front().file < 0) {
                return;
            }
            boost::system::error_code error = wait_error;
            const ResponseWriter::Outcome outcome = self->writer_.OnFileWritable(error);
            self->OnWriteDone(lock, outcome, error);
        }));
        return;
    }
    writer_.WriteSome(
        AsContinuation([self](const boost::system::error_code& error, std::size_t bytes) {
            std::unique_lock<std::mutex> lock(self->mutex_);
            if (self->GoneLocked() || self->writer_.Empty()) {
                return;
            }
            self->OnWriteDone(lock, self->writer_.OnWritten(error, bytes), error);
        }));
}

void IncomingSession::OnWriteDone(std::unique_lock<std::mutex>& lock,
                                  const ResponseWriter::Outcome& outcome,
                                  const boost::system::error_code& error) {
    switch (outcome.kind) {
        case ResponseWriter::Outcome::MORE:
            DoWriteSomeLocked();
            return;
        case ResponseWriter::Outcome::CONTINUE_SENT:
        case ResponseWriter::Outcome::HEAD_SENT:
            // The body is read on after a "100", and after a response head
            // while it is still coming (a client sends it anyway).
            if (!reader_.Complete()) {
                DoReadLocked(READ_BODY);
            }
            if (outcome.kind == ResponseWriter::Outcome::HEAD_SENT) {
                lock.unlock();
                callbacks_.payload_sent(server_id_, session_id_, 0);
                lock.lock();
                if (writer_.Empty()) {
                    writer_.Uncork();
                }
            }
            PumpWritesLocked();
            return;
        case ResponseWriter::Outcome::PAYLOAD_SENT:
            lock.unlock();
            callbacks_.payload_sent(server_id_, session_id_, outcome.written);
            lock.lock();
            PumpWritesLocked();
            return;
        case ResponseWriter::Outcome::FAILED:
            lock.unlock();
            FailSession(outcome.what, error);
            return;
        case ResponseWriter::Outcome::FINAL_SENT:
            break;
    }
    const bool report = report_on_close_ && !ending_;
    VRX_LOG(STREAMING, LEVEL_S, "Closing Socket for session_id = [%d]", session_id_);
    // A read still pending (a body the answer did not wait for) ends with
    // the close, which is no failure.
    ending_ = true;
    BeginLingerLocked();
    lock.unlock();
    if (report) {
        // The 400 answered a body that broke off malformed: the application
        // ends the exchange as for a closed socket.
        callbacks_.exception_callback(server_id_, session_id_, SOCKET_CLOSED);
    }
}

void IncomingSession::BeginLingerLocked() {
    // Nothing is read into it any more: the buffer serves the next
    // connection instead of waiting out the drain with this one.
    if (!(read_in_flight_ && read_kind_ != READ_WATCH)) {
        reader_.ReleaseBuffer();
    }
    writer_.CloseFile();  // no file piece follows the final write
    writer_.ForgetCork();
    idle_timer_.cancel();
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    if (closer_.Begin([self](const boost::system::error_code&) { self->EndLinger(); }) &&
        !read_in_flight_) {
        StartWatchReadLocked();
    }
}

void IncomingSession::StartWatchReadLocked() {
    read_in_flight_ = true;
    read_kind_ = READ_WATCH;
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    socket_.async_read_some(
        reader_.WatchSpace(),
        AsContinuation([self](const boost::system::error_code& error, size_t n) {
            self->OnRead(READ_WATCH, error, n);
        }));
}

void IncomingSession::DrainOn(std::unique_lock<std::mutex>& lock,
                              const boost::system::error_code& error, std::size_t bytes) {
    reader_.ReleaseBuffer();
    if (closer_.OnRead(error, bytes)) {
        StartWatchReadLocked();
        return;
    }
    lock.unlock();
    EndLinger();
}

void IncomingSession::EndLinger() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_ || !closer_.End()) {
            return;
        }
        ShutDownLocked();
    }
    CompleteSession();
}

void IncomingSession::OnIdleTimeout(const boost::system::error_code& error) {
    if (error) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A wait that had already fired when the timer was armed again is no
    // time-out of the new wait.
    if (!active_ || idle_timer_.expiry() > std::chrono::steady_clock::now()) {
        return;
    }
    // Closing the socket ends the pending read, whose completion reports
    // the failure and removes the session.
    if (!head_received_) {
        VRX_LOG(STREAMING, LEVEL_D, "No complete request head in time, closing session %d",
                session_id_);
        ShutDownLocked();
    } else if (read_in_flight_ && read_kind_ == READ_BODY && !writer_.Finished()) {
        VRX_LOG(STREAMING, LEVEL_D, "No body byte in %lld ms, closing session %d",
                static_cast<long long>(timeouts_.body_idle.count()), session_id_);
        ShutDownLocked();
    }
}

unsigned int IncomingSession::GetSendRoom() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || ending_ || writer_.InFlight() || !writer_.Empty() || !socket_.is_open()) {
        return 0;
    }
    return SocketSendRoom(socket_.native_handle());
}

int IncomingSession::NotifyWhenWritable() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || ending_ || writer_.Finished()) {
        return STREAMING_FAILURE;
    }
    if (writer_.InFlight() || !writer_.Empty() || wants_writable_) {
        // The payload_sent of the pending write (or the wait already
        // arranged) is the notice.
        return STREAMING_SUCCESS;
    }
    wants_writable_ = true;
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    writer_.WhenWritable(
        [self](const boost::system::error_code& error) { self->OnWritable(error); });
    return STREAMING_SUCCESS;
}

void IncomingSession::OnWritable(const boost::system::error_code& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wants_writable_ = false;
        if (!active_ || ending_ || error) {
            // A closed socket is reported by its pending read.
            return;
        }
    }
    callbacks_.payload_sent(server_id_, session_id_, 0);
}

void IncomingSession::ShutDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    ShutDownLocked();
}

void IncomingSession::ShutDownLocked() {
    idle_timer_.cancel();
    ShutDownAndCloseSocket(socket_, "Error in shutting down streaming TCP socket!");
}

void IncomingSession::CloseConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    ShutDownLocked();
    closer_.Cancel();
    active_ = false;
    writer_.CloseFile();
    server_.reset();
}

void IncomingSession::CompleteSession() {
    boost::shared_ptr<TCPServer> server;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_) {
            return;
        }
        server = server_;
    }
    if (server) {
        server->SessionCompleted(session_id_);
    }
}

int IncomingSession::GetConnectedDeviceInfo(std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!head_received_) {
        return 1;
    }
    ip = peer_ip_;
    return 0;
}

}  // namespace streaming
}  // namespace vrx_upnp
