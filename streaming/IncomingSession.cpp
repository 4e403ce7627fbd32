#include "streaming/IncomingSession.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <utility>

#include "streaming/CallbackMark.h"
#include "streaming/Continuation.h"
#include "streaming/HeaderUtils.h"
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
      closer_(socket_, io),
      delivery_(*this) {}

IncomingSession::~IncomingSession() {
    LeaveLoadLocked();  // nothing else holds the session now
}

bool IncomingSession::Adopt(const boost::asio::ip::tcp& protocol, int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (active_) {
            socket_.Adopt(protocol, fd);
            return true;
        }
    }
    ::close(fd);
    return false;
}

void IncomingSession::Start(const boost::asio::ip::tcp& protocol, int fd,
                            const SessionTimeouts& timeouts, bool nodelay) {
    if (Adopt(protocol, fd)) {
        {
            const CallbackMark mark;
            callbacks_.notification_callback(server_id_, session_id_, CONNECTION_ESTABLISHED);
        }
        RegisterRead(timeouts, nodelay);
    }
}

void IncomingSession::CountIn(std::atomic<int>* load) {
    std::lock_guard<std::mutex> lock(mutex_);
    LeaveLoadLocked();
    load_ = load;
    if (load_ != nullptr) {
        load_->fetch_add(1, std::memory_order_relaxed);
    }
}

void IncomingSession::LeaveLoadLocked() {
    if (load_ != nullptr) {
        load_->fetch_sub(1, std::memory_order_relaxed);
        load_ = nullptr;
    }
}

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
    // The accept made the socket non-blocking already; the reads and
    // writes done at once say so themselves (MSG_DONTWAIT), so that no
    // system call is spent to tell Asio.
    boost::system::error_code ec;
    if (!delivery_.Reader().HasBuffer()) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    }
    if (ec) {
        lock.unlock();
        FailSession("set-up", ec);
        return;
    }
    const int one = 1;
    if (!nodelay && ::setsockopt(socket_.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        ec = boost::system::error_code(errno, boost::system::system_category());
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "socket set_option failed for tcp::no_delay, [%s]!",
                ec.message().c_str());
    }
    boost::system::error_code read_error;
    std::size_t bytes = 0;
    if (delivery_.ReadFirstHead(std::chrono::steady_clock::now() + timeouts_.head, read_error,
                                bytes)) {
        // The head came with the connection: on with it here, as its read's
        // completion would go on.
        lock.unlock();
        delivery_.OnRead(RequestDelivery::READ_HEAD, read_error, bytes);
    }
}

void IncomingSession::ArmIdleTimerLocked(std::chrono::steady_clock::time_point expiry) {
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    idle_timer_.expires_at(expiry);
    idle_timer_.async_wait(
        [self](const boost::system::error_code& error) { self->OnIdleTimeout(error); });
}

void IncomingSession::FailSession(const char* what, const boost::system::error_code& error) {
    {
        // A read and a write may fail together: the application hears once.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_ || ending_) {
            return;
        }
        ending_ = true;
        LeaveLoadLocked();
        ShutDownLocked();
    }
    VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", error.message().c_str());
    VRX_LOG(STREAMING, LEVEL_S, "Session %d failed in %s", session_id_, what);
    {
        const CallbackMark mark;
        callbacks_.exception_callback(server_id_, session_id_, SOCKET_CLOSED);
    }
    CompleteSession();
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
    boost::asio::post(socket_.GetExecutor(), [self] { self->EmptyPayloadSent(); });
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
    {
        const CallbackMark mark;
        callbacks_.payload_sent(server_id_, session_id_, 0);
    }
}

bool IncomingSession::CanWriteLocked() {
    // Writes registered during a callback go out when it returns, so a
    // request callback can still replace its head.
    return !delivery_.InCallback() && !in_sent_callback_ && !writer_.InFlight() &&
           !writer_.Empty() && active_;
}

void IncomingSession::PumpWritesLocked(std::unique_lock<std::mutex>* lock) {
    if (lock != nullptr) {
        WriteOnLocked(*lock);
    } else if (CanWriteLocked()) {
        writer_.BeginFront();
        DoWriteSomeLocked();
    }
}

void IncomingSession::WriteOnLocked(std::unique_lock<std::mutex>& lock) {
    // Each piece the socket takes at once is written here, without a round
    // through the context's queue; the first one that must wait goes the
    // asynchronous way. Bounded, so that a reader that keeps up does not
    // keep the other sessions of this thread waiting.
    for (int step = 0; step < kWritesInline; ++step) {
        if (!CanWriteLocked()) {
            return;
        }
        writer_.BeginFront();
        boost::system::error_code error;
        ResponseWriter::Outcome outcome{};
        if (writer_.Front().file >= 0) {
            outcome = writer_.OnFileWritable(error);
            if (outcome.kind == ResponseWriter::Outcome::MORE) {
                WaitFileWritableLocked();
                return;
            }
        } else {
            std::size_t bytes = 0;
            if (!writer_.WriteSomeNow(error, bytes)) {
                DoWriteSomeLocked();
                return;
            }
            outcome = writer_.OnWritten(error, bytes);
            if (outcome.kind == ResponseWriter::Outcome::MORE) {
                DoWriteSomeLocked();
                return;
            }
        }
        OnWriteDone(lock, outcome, error, false);
    }
    PumpWritesLocked(nullptr);
}

// Written piecewise rather than with async_write so that every operation
// on the socket is started under mutex_, like the close that may race it.
void IncomingSession::DoWriteSomeLocked() {
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    if (writer_.Front().file >= 0) {
        // Tried at once, as the socket mostly has room (no readiness wait,
        // no round through epoll); posted, since the caller may hold locks
        // of its own that payload_sent takes.
        boost::asio::post(socket_.GetExecutor(), AsContinuation([self] {
                              self->OnFileReady(boost::system::error_code());
                          }));
        return;
    }
    writer_.WriteSome(
        AsContinuation([self](const boost::system::error_code& error, std::size_t bytes) {
            std::unique_lock<std::mutex> lock(self->mutex_);
            if (self->GoneLocked() || self->writer_.Empty()) {
                return;
            }
            self->OnWriteDone(lock, self->writer_.OnWritten(error, bytes), error, true);
        }));
}

void IncomingSession::OnFileReady(const boost::system::error_code& wait_error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (GoneLocked() || writer_.Empty() || writer_.Front().file < 0) {
        return;
    }
    boost::system::error_code error = wait_error;
    const ResponseWriter::Outcome outcome = writer_.OnFileWritable(error);
    if (outcome.kind != ResponseWriter::Outcome::MORE) {
        OnWriteDone(lock, outcome, error, true);
        return;
    }
    WaitFileWritableLocked();
}

void IncomingSession::WaitFileWritableLocked() {
    // The socket is full: on once the client has taken some.
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    writer_.WaitWritable(AsContinuation(
        [self](const boost::system::error_code& error) { self->OnFileReady(error); }));
}

void IncomingSession::SentCallbackLocked(std::unique_lock<std::mutex>& lock, unsigned int written) {
    in_sent_callback_ = true;
    lock.unlock();
    {
        const CallbackMark mark;
        callbacks_.payload_sent(server_id_, session_id_, written);
    }
    lock.lock();
    in_sent_callback_ = false;
}

void IncomingSession::OnWriteDone(std::unique_lock<std::mutex>& lock,
                                  const ResponseWriter::Outcome& outcome,
                                  const boost::system::error_code& error, bool pump) {
    switch (outcome.kind) {
        case ResponseWriter::Outcome::MORE:
            DoWriteSomeLocked();
            return;
        case ResponseWriter::Outcome::CONTINUE_SENT:
        case ResponseWriter::Outcome::HEAD_SENT:
            // The body is read on after a "100", and after a response head
            // while it is still coming (a client sends it anyway).
            if (!delivery_.Reader().Complete()) {
                delivery_.Read(RequestDelivery::READ_BODY);
            }
            if (outcome.kind == ResponseWriter::Outcome::HEAD_SENT) {
                SentCallbackLocked(lock, 0);
                if (writer_.Empty()) {
                    writer_.Push();
                }
            }
            break;
        case ResponseWriter::Outcome::PAYLOAD_SENT:
            SentCallbackLocked(lock, outcome.written);
            break;
        case ResponseWriter::Outcome::FAILED:
            lock.unlock();
            FailSession(outcome.what, error);
            lock.lock();
            return;
        case ResponseWriter::Outcome::FINAL_SENT:
            FinalSentLocked(lock);
            return;
    }
    if (pump) {
        WriteOnLocked(lock);
    }
}

void IncomingSession::FinalSentLocked(std::unique_lock<std::mutex>& lock) {
    const bool report = report_on_close_ && !ending_;
    VRX_LOG(STREAMING, LEVEL_S, "Closing Socket for session_id = [%d]", session_id_);
    // A read still pending (a body the answer did not wait for) ends with
    // the close, which is no failure.
    ending_ = true;
    const bool closed = CloseAtOnceLocked();
    if (!closed) {
        BeginLingerLocked();
    }
    lock.unlock();
    if (report) {
        // The 400 answered a body that broke off malformed: the application
        // ends the exchange as for a closed socket.
        {
            const CallbackMark mark;
            callbacks_.exception_callback(server_id_, session_id_, SOCKET_CLOSED);
        }
    }
    if (closed) {
        CompleteSession();
    }
    lock.lock();
}

bool IncomingSession::CloseAtOnceLocked() {
    // Only unread bytes, or bytes that come after the close, turn the
    // answer into a reset. A client that sent its whole request, nothing
    // after it, and said it sends nothing more needs no lingering drain:
    // the close still sends the FIN after the last byte, and the worker
    // is not woken once more for the client's own FIN.
    RequestReader& reader = delivery_.Reader();
    if (!reader.HeadOnly() || !reader.ClientCloses() || delivery_.BytesBeyondRequest() ||
        !socket_.IsOpen()) {
        return false;
    }
    // A client that said it closes sends nothing after its request. The
    // socket is asked whether it did anyway only where it had the time:
    // the exchange waited on the socket, or the read filled its buffer. An
    // answer made at once after a read that emptied the socket leaves it
    // microseconds, and the question would cost a system call on every
    // short answer.
    int unread = 0;
    if (!(socket_.NeverRegistered() && delivery_.FirstReadEmptied()) &&
        (::ioctl(socket_.Fd(), FIONREAD, &unread) != 0 || unread != 0)) {
        return false;
    }
    writer_.CloseFile();
    writer_.ForgetCork();
    LeaveLoadLocked();
    idle_timer_.cancel();
    socket_.Close();
    return true;
}

void IncomingSession::BeginLingerLocked() {
    // Nothing is read into it any more: the buffer serves the next
    // connection instead of waiting out the drain with this one.
    if (!delivery_.BufferReadPending()) {
        delivery_.Reader().ReleaseBuffer();
    }
    writer_.CloseFile();  // no file piece follows the final write
    writer_.ForgetCork();
    LeaveLoadLocked();  // the drain costs its thread next to nothing
    idle_timer_.cancel();
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    if (closer_.Begin([self](const boost::system::error_code&) { self->EndLinger(); }) &&
        !delivery_.ReadPending()) {
        delivery_.StartWatchRead();
    }
}

void IncomingSession::EndLinger() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_ || !closer_.End()) {
            return;
        }
        // The sending side is shut down already (or the peer is gone): a
        // second shutdown would only cost a system call.
        idle_timer_.cancel();
        if (socket_.IsOpen()) {
            socket_.Close();
        }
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
    if (!delivery_.HeadReceived()) {
        VRX_LOG(STREAMING, LEVEL_D, "No complete request head in time, closing session %d",
                session_id_);
        ShutDownLocked();
    } else if (delivery_.BodyReadPending() && !writer_.Finished()) {
        VRX_LOG(STREAMING, LEVEL_D, "No body byte in %lld ms, closing session %d",
                static_cast<long long>(timeouts_.body_idle.count()), session_id_);
        ShutDownLocked();
    }
}

unsigned int IncomingSession::GetSendRoom() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || ending_ || writer_.InFlight() || !writer_.Empty() || !socket_.IsOpen()) {
        return 0;
    }
    return SocketSendRoom(socket_.Fd());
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
    {
        const CallbackMark mark;
        callbacks_.payload_sent(server_id_, session_id_, 0);
    }
}

void IncomingSession::ShutDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    ShutDownLocked();
}

void IncomingSession::ShutDownLocked() {
    idle_timer_.cancel();
    socket_.ShutDownAndClose("Error in shutting down streaming TCP socket!");
}

void IncomingSession::CloseConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    ShutDownLocked();
    closer_.Cancel();
    active_ = false;
    LeaveLoadLocked();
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
    if (!delivery_.HeadReceived()) {
        return 1;
    }
    ip = delivery_.PeerIp();
    return 0;
}

}  // namespace streaming
}  // namespace vrx_upnp
