#include "streaming/RequestDelivery.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/shared_ptr.hpp>
#include <cerrno>

#include "streaming/CallbackMark.h"
#include "streaming/Continuation.h"
#include "streaming/IncomingSession.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::STREAMING;

void RequestDelivery::Read(ReadKind kind) {
    IncomingSession& s = session_;
    if (read_in_flight_ || !s.active_ || s.ending_) {
        return;
    }
    if (kind == READ_WATCH) {
        StartWatchRead();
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
        s.ArmIdleTimerLocked(std::chrono::steady_clock::now() + s.timeouts_.body_idle);
    }
    boost::shared_ptr<IncomingSession> self = s.shared_from_this();
    s.socket_.Registered().async_read_some(
        kind == READ_HEAD ? reader_.HeadSpace() : reader_.BodySpace(),
        AsContinuation([self, kind](const boost::system::error_code& error, size_t n) {
            self->delivery_.OnRead(kind, error, n);
        }));
}

bool RequestDelivery::ReadFirstHead(std::chrono::steady_clock::time_point head_deadline,
                                    boost::system::error_code& error, std::size_t& bytes) {
    IncomingSession& s = session_;
    head_deadline_ = head_deadline;
    if (read_in_flight_ || !s.active_ || s.ending_ || !reader_.HasBuffer()) {
        return false;
    }
    // Mostly the head has come with the connection: read at once, it needs
    // no time-out armed (a timer set and cancelled costs system calls).
    const boost::asio::mutable_buffer space = reader_.HeadSpace();
    const ssize_t n = ::recv(s.socket_.Fd(), space.data(), space.size(), MSG_DONTWAIT);
    bytes = n > 0 ? static_cast<std::size_t>(n) : 0;
    first_read_emptied_ = n > 0 && bytes < space.size();
    if (n < 0) {
        error = boost::system::error_code(errno, boost::system::system_category());
    } else if (n == 0) {
        error = boost::asio::error::eof;
    }
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again ||
        error == boost::asio::error::interrupted) {
        ArmHeadTimeout();
        Read(READ_HEAD);
        return false;
    }
    // Handled as a read's completion, by the caller.
    read_in_flight_ = true;
    read_kind_ = READ_HEAD;
    return true;
}

void RequestDelivery::ArmHeadTimeout() {
    if (!head_timer_armed_) {
        head_timer_armed_ = true;
        session_.ArmIdleTimerLocked(head_deadline_);
    }
}

void RequestDelivery::StartWatchRead() {
    read_in_flight_ = true;
    read_kind_ = READ_WATCH;
    boost::shared_ptr<IncomingSession> self = session_.shared_from_this();
    session_.socket_.Registered().async_read_some(
        reader_.WatchSpace(),
        AsContinuation([self](const boost::system::error_code& error, size_t n) {
            self->delivery_.OnRead(READ_WATCH, error, n);
        }));
}

void RequestDelivery::OnRead(ReadKind kind, const boost::system::error_code& error,
                             std::size_t bytes) {
    std::unique_lock<std::mutex> lock(session_.mutex_);
    if (session_.GoneLocked()) {
        return;
    }
    read_in_flight_ = false;
    if (session_.closer_.Active()) {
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
        beyond_request_ = beyond_request_ || bytes > 0;
        Read(READ_WATCH);
    } else if (!session_.writer_.Finished() && error != boost::asio::error::operation_aborted) {
        // Not our own close, nor the end after the final write (or its
        // failure): the peer went away.
        lock.unlock();
        session_.FailSession("peer closed", error);
    }
}

void RequestDelivery::OnHeadRead(std::unique_lock<std::mutex>& lock,
                                 const boost::system::error_code& error, unsigned int bytes) {
    if (error) {
        lock.unlock();
        session_.FailSession("read", error);
        return;
    }
    if (!reader_.HasBuffer()) {
        return;
    }
    const RequestReader::HeadResult result = reader_.OnHeadBytes(bytes);
    if (result != RequestReader::HEAD_COMPLETE) {
        // Bounded from the accept on, also while a 400 goes out.
        ArmHeadTimeout();
    }
    switch (result) {
        case RequestReader::HEAD_BAD:
            VRX_LOG(STREAMING, LEVEL_E, "Parsing Failure!");
            // fall through
        case RequestReader::HEAD_TOO_LARGE:
            lock.unlock();
            session_.RegisterWriteWithErrorCode(400);
            return;
        case RequestReader::HEAD_PARTIAL:
            Read(READ_HEAD);
            return;
        case RequestReader::HEAD_COMPLETE:
            break;
    }
    DeliverHead(lock);
}

void RequestDelivery::DeliverHead(std::unique_lock<std::mutex>& lock) {
    IncomingSession& s = session_;
    head_received_ = true;
    s.idle_timer_.cancel();
    ReqHeaderInfo* header = reader_.FormHeader();
    if (header == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "Alloc Failure!");
        lock.unlock();
        s.RegisterWriteWithErrorCode(500);
        return;
    }
    has_expect_ = header->expect != nullptr;
    unsigned int length = 0;
    char* body = reader_.Body(length);
    const bool complete = reader_.Complete();
    // The address the accept filled in: no getpeername per request.
    peer_ip_ = reader_.SetPeer(s.peer_);
    in_callback_ = true;
    lock.unlock();
    {
        const CallbackMark mark;
        s.callbacks_.request_received(s.server_id_, s.session_id_, header, body, length, complete);
    }
    lock.lock();
    AfterCallback(lock, complete, true);
}

void RequestDelivery::AfterCallback(std::unique_lock<std::mutex>& lock, bool complete,
                                    bool after_head) {
    IncomingSession& s = session_;
    in_callback_ = false;
    if (!s.active_) {
        return;
    }
    if (!s.writer_.Empty()) {
        VRX_LOG(STREAMING, LEVEL_S, "async_write [%d] [%d]", s.server_id_, s.session_id_);
        s.PumpWritesLocked(&lock);
    }
    if (complete) {
        AfterRequestComplete();
    } else if (!s.writer_.Finished() &&
               (!after_head || !has_expect_ || s.writer_.ResponseStarted())) {
        // Any method's body is read and handed on, not only a POST's: left
        // unread it would hide the peer's close for good. With Expect the
        // body waits for the "100" (or for a response the client sends it
        // after anyway).
        Read(READ_BODY);
    }
}

void RequestDelivery::AfterRequestComplete() {
    session_.idle_timer_.cancel();
    // Nothing more is read into it: the next connection can have it.
    if (!read_in_flight_) {
        reader_.ReleaseBuffer();
    }
    Read(READ_WATCH);
}

void RequestDelivery::OnBodyRead(std::unique_lock<std::mutex>& lock,
                                 const boost::system::error_code& error, unsigned int bytes) {
    IncomingSession& s = session_;
    if (error) {
        if (s.writer_.Finished() && error == boost::asio::error::eof) {
            // The answer is complete and on its way; the client only
            // stopped sending.
            return;
        }
        lock.unlock();
        s.FailSession("body read", error);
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
    {
        const CallbackMark mark;
        s.callbacks_.payload_received(s.server_id_, s.session_id_, body, length, complete);
    }
    lock.lock();
    AfterCallback(lock, complete, false);
}

void RequestDelivery::BodyParseFailed(std::unique_lock<std::mutex>& lock) {
    VRX_LOG(STREAMING, LEVEL_E, "Parsing Failure!");
    const bool answered = session_.writer_.ResponseStarted();
    if (!answered) {
        // The 400 goes out first; its completion reports the failure.
        session_.report_on_close_ = true;
    }
    lock.unlock();
    if (answered) {
        // A 400 now would land inside the response already on its way.
        session_.FailSession("body parse", boost::system::errc::make_error_code(
                                               boost::system::errc::protocol_error));
        return;
    }
    session_.RegisterWriteWithErrorCode(400);
}

void RequestDelivery::DrainOn(std::unique_lock<std::mutex>& lock,
                              const boost::system::error_code& error, std::size_t bytes) {
    reader_.ReleaseBuffer();
    if (session_.closer_.OnRead(error, bytes)) {
        StartWatchRead();
        return;
    }
    lock.unlock();
    session_.EndLinger();
}

}  // namespace streaming
}  // namespace vrx_upnp
