/*
 * Runs one HTTP request and its response over a client connection. Connect tries the resolved
 * endpoints in turn, the two RegisterWrite overloads queue the request head and its payloads, and
 * PumpWritesLocked sends the queue one entry at a time. Once the request is out, or earlier for a
 * request that expects an interim answer, DoReadLocked starts reading; HandleReceived feeds the
 * bytes to the parser and passes heads and body pieces to the application callbacks. The socket's
 * handlers run on strand_, while mutex_ guards the state they share with callers on other threads.
 * Application callbacks are made with mutex_ released, so the state is checked again after them.
 * Fail and DeliverBodyLocked end the session through failed_, CloseConnection through active_.
 */
#include "streaming/OutgoingSession.h"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <string>

#include "streaming/ChunkFraming.h"
#include "streaming/HeaderUtils.h"
#include "streaming/SocketClose.h"
#include "streaming/StreamingManager.h"
#include "streaming/StreamingRecords.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_P;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::STREAMING;

namespace {

constexpr int kMaxPort = 65535;

// Copied by value, so the session does not depend on the caller's table after construction. A null
// pointer gives a table of null entries.
ClientAppCallbacks CopyTable(const ClientAppCallbacks* callbacks) {
    ClientAppCallbacks copy{};
    if (callbacks != nullptr) {
        copy = *callbacks;
    }
    return copy;
}

}  // namespace

OutgoingSession::OutgoingSession(boost::asio::io_context& io, const ClientAppCallbacks* callbacks,
                                 const int& session_id, std::chrono::milliseconds idle_timeout)
    : session_id_(session_id),
      idle_timeout_(idle_timeout),
      callbacks_(CopyTable(callbacks)),
      strand_(io.get_executor()),
      socket_(io),
      idle_timer_(io),
      read_buffer_(static_cast<char*>(std::malloc(kClientReadBufferSize))) {
    VRX_LOG(STREAMING, LEVEL_S, "OutgoingSession, client_handler_id_=[%d] session_id_=[%d]",
            client_handler_id_, session_id_);
}

OutgoingSession::~OutgoingSession() {
    VRX_LOG(STREAMING, LEVEL_S, "~OutgoingSession, client_handler_id_=[%d] session_id_=[%d]",
            client_handler_id_, session_id_);
    // Entries still queued here were not completed by a CallbackWrite. They follow the same
    // ownership rule as sent ones: the frame is freed, the application's buffer only if it was the
    // last payload.
    for (PendingWrite& w : writes_) {
        ReleaseWrite(w, w.last);
    }
    std::free(read_buffer_);
}

// The frame is the session's own copy and is freed in either case. The application's buffer is
// freed only on request, which both callers make for the last payload alone; that buffer must
// therefore come from malloc. The pointers are nulled so that a second release does nothing.
void OutgoingSession::ReleaseWrite(PendingWrite& w, bool free_caller_data) {
    std::free(w.frame);
    w.frame = nullptr;
    if (free_caller_data) {
        std::free(w.caller_data);
        w.caller_data = nullptr;
    }
}

// Resolves on the calling thread, which blocks until the lookup ends, and only then takes mutex_.
// Success means that the first attempt was started, not that the peer was reached: a later failure
// arrives through exception_callback.
int OutgoingSession::Connect(const std::string& ip, const int& port) {
    if (port < 0 || port > kMaxPort) {
        VRX_LOG(STREAMING, LEVEL_E, "Error: input string was not valid!");
        return INVALID_ADDRESS;
    }
    if (read_buffer_ == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "ALLOC FAILURE!");
        return ALLOC_FAILED;
    }
    boost::system::error_code ec;
    boost::asio::ip::tcp::resolver resolver(socket_.get_executor());
    boost::asio::ip::tcp::resolver::results_type results =
        resolver.resolve(ip, std::to_string(port), ec);
    if (ec) {
        VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", ec.message().c_str());
        return CONNECT_FAILED;
    }
    if (results.empty()) {
        VRX_LOG(STREAMING, LEVEL_E, "Error: connect failed for all endpoints!");
        return CONNECT_FAILED;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : results) {
        endpoints_.push_back(entry.endpoint());
    }
    // A provisional answer for GetOutgoingSessionIp; CallbackConnect replaces it with the address
    // that really accepted the connection.
    peer_ip_ = endpoints_.front().address().to_string();
    connecting_ = true;
    ConnectNextLocked(0);
    return STREAMING_SUCCESS;
}

// Starts the attempt at endpoints_[index] and hands index + 1 to its completion. With two
// endpoints, attempt 0 carries 1; if it fails, 1 < 2 starts attempt 1, which carries 2; if that
// fails too, 2 < 2 is false and the session fails. Needs a valid index and mutex_ held.
void OutgoingSession::ConnectNextLocked(std::size_t index) {
    TouchLocked();
    boost::shared_ptr<OutgoingSession> self = shared_from_this();
    const int id = session_id_;
    const std::size_t next = index + 1;
    socket_.async_connect(endpoints_[index],
                          boost::asio::bind_executor(
                              strand_, [self, id, next](const boost::system::error_code& error) {
                                  if (self->Listed(id)) {
                                      self->CallbackConnect(error, next);
                                  }
                              }));
}

void OutgoingSession::CallbackConnect(const boost::system::error_code& error,
                                      std::size_t next_endpoint) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The session may have been closed, or failed by the idle timer, after Listed released the
    // mutex.
    if (!active_ || failed_) {
        return;
    }
    TouchLocked();
    if (!error) {
        boost::system::error_code ec;
        socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
        if (ec) {
            VRX_LOG(STREAMING, LEVEL_E, "Set option failed for no delay %s", ec.message().c_str());
        }
        boost::asio::ip::tcp::endpoint peer = socket_.remote_endpoint(ec);
        if (!ec) {
            peer_ip_ = peer.address().to_string();
        }
        connecting_ = false;
        connected_ = true;
        if (!writes_.empty()) {
            // A head registered before the connection stood is logged here; one registered
            // afterwards is logged by RegisterWrite, so it appears once, when it can be sent.
            VRX_LOG(STREAMING, LEVEL_P, "Sending Request: [%s]", writes_.front().head.c_str());
        }
        // Writes registered while connecting have been waiting in the queue; nothing else would
        // start them.
        PumpWritesLocked();
        return;
    }
    if (next_endpoint < endpoints_.size()) {
        boost::system::error_code ec;
        // The next endpoint may be of the other address family. async_connect opens a closed
        // socket with the protocol of its endpoint, but would use an open one as it is.
        socket_.close(ec);
        if (ec) {
            VRX_LOG(STREAMING, LEVEL_E, "Error in closing TCP socket!");
        }
        ConnectNextLocked(next_endpoint);
        return;
    }
    connecting_ = false;
    // Fail locks mutex_ itself, and std::mutex is not recursive.
    lock.unlock();
    VRX_LOG(STREAMING, LEVEL_E, "Error: %s", error.message().c_str());
    Fail(SOCKET_CLOSED);
}

// Accepts one head per session, before or after the connection stands. The head is formatted into
// a string owned by the queue entry, so sending it does not need the caller's record.
int OutgoingSession::RegisterWrite(const ReqHeaderInfo*& header) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || failed_ || head_registered_) {
        VRX_LOG(STREAMING, LEVEL_E, "Client %d takes no request now!", session_id_);
        return STREAMING_FAILURE;
    }
    PendingWrite w;
    w.is_head = true;
    w.head.reserve(1024);
    if (FormReqHeader(header, w.head) != STREAMING_SUCCESS) {
        VRX_LOG(STREAMING, LEVEL_E, "Failed to form request header!");
        return STREAMING_FAILURE;
    }
    // The parser has to know the method, since an answer to HEAD carries no body whatever its
    // header fields say.
    reader_.SetRequestType(header->request_type);
    chunked_ = header->version == HTTP_1_1 && IsChunkedCoding(header->transfer_encoding);
    // GET and HEAD are complete with their head, and a request with an expect field waits for the
    // server's word before its body. In these cases the head's completion starts the read instead
    // of asking the application for payload.
    read_after_write_ = header->expect != nullptr || header->request_type == utils::HTTP_GET ||
                        header->request_type == utils::HTTP_HEAD;
    head_registered_ = true;
    if (connected_) {
        VRX_LOG(STREAMING, LEVEL_P, "Sending Request: [%s]", w.head.c_str());
    }
    writes_.push_back(std::move(w));
    PumpWritesLocked();
    return STREAMING_SUCCESS;
}

// Queues one piece of the body, after the head and not beyond the piece marked last. An unchunked
// payload is sent straight from the caller's buffer, so that buffer must stay valid and unchanged
// until payload_sent reports it.
int OutgoingSession::RegisterWrite(void* data, const unsigned int& length, const bool& last) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_ || failed_ || !head_registered_ || last_registered_) {
        VRX_LOG(STREAMING, LEVEL_E, "Client %d takes no payload now!", session_id_);
        return STREAMING_FAILURE;
    }
    PendingWrite w;
    w.last = last;
    w.caller_data = static_cast<char*>(data);
    // An empty payload that is not the last goes out unframed, as zero bytes: in chunked coding a
    // chunk of size zero would end the body.
    if (chunked_ && (length > 0 || last)) {
        unsigned int written = 0;
        char* frame = FrameChunkedPayload(w.caller_data, length, last, written);
        if (frame == nullptr) {
            VRX_LOG(STREAMING, LEVEL_E, "ALLOC FAILURE!");
            // ShutDown and CompleteSession each take mutex_, so it must be free before they are
            // called.
            lock.unlock();
            ShutDown();
            CompleteSession();
            return ALLOC_FAILED;
        }
        w.frame = frame;
        w.data = frame;
        // The length is that of the frame, so payload_sent later reports the framing bytes as well
        // as the application's own.
        w.length = written;
    } else {
        w.data = w.caller_data;
        w.length = length;
    }
    read_after_write_ = last;
    last_registered_ = last;
    writes_.push_back(std::move(w));
    PumpWritesLocked();
    return STREAMING_SUCCESS;
}

// Can be called after any change of state; it does nothing unless a write can start.
// write_in_flight_ stays set for the whole front entry, across its partial writes, until
// CallbackWrite clears it, which keeps entries from mixing on the wire.
void OutgoingSession::PumpWritesLocked() {
    if (!connected_ || write_in_flight_ || writes_.empty() || !active_ || failed_) {
        return;
    }
    write_in_flight_ = true;
    writes_.front().written = 0;
    TouchLocked();
    DoWriteSomeLocked();
}

// Piecewise rather than async_write, so that every operation on the socket
// starts under mutex_, like the close that may race it.
void OutgoingSession::DoWriteSomeLocked() {
    PendingWrite& w = writes_.front();
    const char* base = w.is_head ? w.head.data() : w.data;
    const std::size_t total = w.is_head ? w.head.size() : w.length;
    boost::shared_ptr<OutgoingSession> self = shared_from_this();
    // Sends from where the last partial write stopped: with 1000 bytes in total and 600 written,
    // this offers the 400 bytes from offset 600. The entry stays at the front of the queue until
    // CallbackWrite removes it, which keeps the buffer alive during the operation.
    socket_.async_write_some(boost::asio::buffer(base + w.written, total - w.written),
                             boost::asio::bind_executor(
                                 strand_, [self](const boost::system::error_code& error,
                                                 std::size_t n) { self->OnWriteSome(error, n); }));
}

void OutgoingSession::OnWriteSome(const boost::system::error_code& error, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_ || failed_ || writes_.empty()) {
        return;
    }
    TouchLocked();
    PendingWrite& w = writes_.front();
    w.written += static_cast<unsigned int>(bytes);
    const std::size_t total = w.is_head ? w.head.size() : w.length;
    // On an error the entry goes on to CallbackWrite even when it is only partly written, so that
    // it leaves the queue and the session fails there.
    if (!error && w.written < total) {
        DoWriteSomeLocked();
        return;
    }
    // Copied while the lock is held, since the reference w must not be used once other threads can
    // change the queue.
    const bool is_head = w.is_head;
    const unsigned int written = w.written;
    char* caller_data = w.caller_data;
    lock.unlock();
    if (!Listed(session_id_)) {
        return;
    }
    if (is_head) {
        CallbackWrite(error, written);
    } else {
        CallbackWrite(error, written, caller_data);
    }
}

// Completion of the request head. Without a read to start, payload_sent with a count of 0 tells
// the application that the head is out and the body can follow.
void OutgoingSession::CallbackWrite(const boost::system::error_code& error,
                                    const unsigned int& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_ || failed_ || writes_.empty() || !writes_.front().is_head) {
        return;
    }
    writes_.pop_front();
    // Cleared before the callback, so a payload that the application registers inside payload_sent
    // starts at once. The pump after the callback then finds a write in flight and leaves it
    // alone.
    write_in_flight_ = false;
    if (error) {
        lock.unlock();
        VRX_LOG(STREAMING, LEVEL_E, "Error: %s", error.message().c_str());
        Fail(SOCKET_CLOSED);
        return;
    }
    if (read_after_write_) {
        DoReadLocked();
        PumpWritesLocked();
        return;
    }
    const int handler_id = client_handler_id_;
    lock.unlock();
    callbacks_.payload_sent(handler_id, session_id_, 0);
    lock.lock();
    PumpWritesLocked();
    (void)bytes;
}

// Completion of a payload, recognized by the caller's pointer at the front of the queue. The entry
// is moved to a local first, so its last flag can still be read after the callback, when the queue
// may have changed.
void OutgoingSession::CallbackWrite(const boost::system::error_code& error,
                                    const unsigned int& bytes, char* data) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_ || failed_ || writes_.empty() || writes_.front().is_head ||
        writes_.front().caller_data != data) {
        return;
    }
    PendingWrite w = std::move(writes_.front());
    writes_.pop_front();
    write_in_flight_ = false;
    // Done before the callback: for the last payload the application's buffer no longer exists
    // when payload_sent runs, and the application must neither use nor free it. Earlier buffers
    // remain the application's.
    ReleaseWrite(w, w.last);
    if (error) {
        lock.unlock();
        VRX_LOG(STREAMING, LEVEL_E, "Error: %s", error.message().c_str());
        Fail(SOCKET_CLOSED);
        return;
    }
    const int handler_id = client_handler_id_;
    lock.unlock();
    callbacks_.payload_sent(handler_id, session_id_, bytes);
    lock.lock();
    if (w.last) {
        // DeliverHeadLocked reads this flag: an interim head that arrives after the body was sent
        // must start the next read itself, as no further payload will.
        body_sent_ = true;
        DoReadLocked();
    }
    PumpWritesLocked();
}

void OutgoingSession::RegisterRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    DoReadLocked();
}

// Allows one read at a time, because read_buffer_ is shared by all reads. A call while one is in
// flight, or before the connection stands, does nothing, so callers need not check first.
void OutgoingSession::DoReadLocked() {
    if (read_in_flight_ || !active_ || failed_ || !connected_) {
        return;
    }
    read_in_flight_ = true;
    TouchLocked();
    boost::shared_ptr<OutgoingSession> self = shared_from_this();
    const int id = session_id_;
    if (carry_pending_) {
        // The bytes that followed an interim head are parsed already; look
        // at them before reading on, as they may hold the whole response.
        carry_pending_ = false;
        // Posted rather than called, since CallbackRead takes mutex_, which is held here. The zero
        // bytes make HandleReceived work from what the parser already holds.
        boost::asio::post(strand_, [self, id] {
            if (self->Listed(id)) {
                self->CallbackRead(boost::system::error_code(), 0);
            }
        });
        return;
    }
    const bool head = !head_received_;
    // While the head is incomplete, a read asks for no more than the parser has room for. With 300
    // bytes of room and a larger buffer, at most 300 bytes are taken from the socket.
    const unsigned int capacity =
        head ? std::min(kClientReadBufferSize, reader_.HeadRoom()) : kClientReadBufferSize;
    // The phase is fixed when the read starts and selects the callback; HandleReceived drops a
    // completion whose phase no longer matches head_received_.
    socket_.async_read_some(
        boost::asio::buffer(read_buffer_, capacity),
        boost::asio::bind_executor(
            strand_, [self, id, head](const boost::system::error_code& error, std::size_t n) {
                if (!self->Listed(id)) {
                    return;
                }
                if (head) {
                    self->CallbackRead(error, static_cast<unsigned int>(n));
                } else {
                    self->DataRecvdCallback(error, static_cast<unsigned int>(n));
                }
            }));
}

// Makes one last read of what the kernel still holds after a failed read. Returns 0 when there is
// nothing to save, which the caller treats as a lost connection.
unsigned int OutgoingSession::SalvageLocked() {
    boost::system::error_code ec;
    const std::size_t available = socket_.available(ec);
    if (ec || available == 0) {
        return 0;
    }
    // mutex_ is held, so this read must not block if the bytes counted by available are gone.
    socket_.non_blocking(true, ec);
    const unsigned int capacity = head_received_
                                      ? kClientReadBufferSize
                                      : std::min(kClientReadBufferSize, reader_.HeadRoom());
    const std::size_t n = socket_.read_some(boost::asio::buffer(read_buffer_, capacity), ec);
    if (ec) {
        VRX_LOG(STREAMING, LEVEL_E, "Error in socket but data size = [%d] is available",
                static_cast<int>(available));
    }
    return static_cast<unsigned int>(n);
}

void OutgoingSession::CallbackRead(const boost::system::error_code& error,
                                   const unsigned int& bytes) {
    HandleReceived(true, error, bytes);
}

void OutgoingSession::DataRecvdCallback(const boost::system::error_code& error,
                                        const unsigned int& bytes) {
    VRX_LOG(STREAMING, LEVEL_I, "received data bytes_read = [%d]", static_cast<int>(bytes));
    HandleReceived(false, error, bytes);
}

void OutgoingSession::HandleReceived(bool head_phase, const boost::system::error_code& error,
                                     unsigned int bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A head completion is valid only while head_received_ is false, a body completion only while
    // it is true; equal values mean that the completion is stale.
    if (!active_ || failed_ || head_phase == head_received_) {
        return;
    }
    read_in_flight_ = false;
    TouchLocked();
    bool closed = false;
    if (error) {
        VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", error.message().c_str());
        // A peer that answers and resets at once: the answer may still be
        // waiting in the socket.
        if (bytes == 0) {
            bytes = SalvageLocked();
        }
        // An orderly end of stream also comes here, as an error with zero bytes. A body that is
        // delimited only by the close thus ends with SOCKET_CLOSED, after its bytes were
        // delivered.
        if (bytes == 0) {
            lock.unlock();
            VRX_LOG(STREAMING, LEVEL_E, "Exception 1: SOCKET_CLOSED");
            Fail(SOCKET_CLOSED);
            return;
        }
        // The saved bytes are still parsed and delivered below; closed then stops further reads
        // and ends the session after the delivery.
        ShutDownLocked();
        closed = true;
    }
    // The result of parsing the bytes behind an interim head, kept until now so that the interim
    // head is reported before any error in them. It is used once and then reset.
    ResponseReader::Outcome outcome = carry_outcome_;
    carry_outcome_ = ResponseReader::FEED_OK;
    if (outcome == ResponseReader::FEED_OK) {
        outcome = reader_.Feed(read_buffer_, bytes);
    }
    if (outcome != ResponseReader::FEED_OK) {
        lock.unlock();
        if (outcome == ResponseReader::FEED_HEAD_TOO_LARGE) {
            VRX_LOG(STREAMING, LEVEL_E, "Response head exceeds %u bytes!", kMaxResponseHeadBytes);
        }
        VRX_LOG(STREAMING, LEVEL_E, "Parsing Failure!");
        Fail(kClientParseFailed);
        return;
    }
    if (head_phase) {
        if (!reader_.HeadComplete()) {
            if (closed) {
                lock.unlock();
                VRX_LOG(STREAMING, LEVEL_E, "Exception 1: SOCKET_CLOSED");
                Fail(SOCKET_CLOSED);
                return;
            }
            DoReadLocked();
            return;
        }
        DeliverHeadLocked(lock, closed);
        return;
    }
    DeliverBodyLocked(lock, closed);
}

// Called with the lock held; releases it around response_received, so the application may call
// back into the session. The record and the body are handed to the callback and not freed here.
void OutgoingSession::DeliverHeadLocked(std::unique_lock<std::mutex>& lock, bool closed) {
    head_received_ = true;
    ResHeaderInfo* header = FormResponseHeaderInfo(reader_.Info());
    if (header == nullptr) {
        lock.unlock();
        VRX_LOG(STREAMING, LEVEL_E, "Alloc Failure!");
        Fail(kClientAllocFailed);
        return;
    }
    const int handler_id = client_handler_id_;
    if (reader_.IsInterim()) {
        // The final response follows; the record of this one is formed, so
        // the parser can start over at once.
        head_received_ = false;
        carry_outcome_ = reader_.NextResponse();
        carry_pending_ = true;
        lock.unlock();
        callbacks_.response_received(handler_id, session_id_, header, nullptr, 0, true);
        if (closed) {
            VRX_LOG(STREAMING, LEVEL_E, "Exception 2: SOCKET_CLOSED");
            Fail(SOCKET_CLOSED);
            return;
        }
        // The application sends the body now; its last payload starts the
        // next read, unless it was sent already.
        lock.lock();
        // The callback may have run for long, or sent the whole body meanwhile. DoReadLocked
        // checks again whether the session still stands.
        if (body_sent_) {
            DoReadLocked();
        }
        return;
    }
    unsigned int length = 0;
    // Body bytes that arrived in the same reads as the head go out with it, so a short response
    // may need no payload_received at all.
    char* body = reader_.TakeBody(length);
    const bool complete = reader_.Complete();
    lock.unlock();
    callbacks_.response_received(handler_id, session_id_, header, body, length, complete);
    lock.lock();
    // The application may have closed the session from within the callback, and then nothing more
    // is to be reported.
    if (!active_ || failed_) {
        return;
    }
    if (!complete && !closed) {
        DoReadLocked();
        return;
    }
    lock.unlock();
    VRX_LOG(STREAMING, LEVEL_E, "Exception 3: SOCKET_CLOSED");
    // A response that is complete with its head ends here too: the application gets
    // response_received with complete set, then exception_callback with SOCKET_CLOSED.
    // DeliverBodyLocked differs, as it reports no exception for a complete body.
    Fail(SOCKET_CLOSED);
}

// Hands over one piece of body. While more is due, the next read starts only after the callback
// returns, so a slow application holds back the reading instead of piling up data.
void OutgoingSession::DeliverBodyLocked(std::unique_lock<std::mutex>& lock, bool closed) {
    unsigned int length = 0;
    char* body = reader_.TakeBody(length);
    const bool complete = reader_.Complete();
    const int handler_id = client_handler_id_;
    if (!complete && !closed) {
        lock.unlock();
        callbacks_.payload_received(handler_id, session_id_, body, length, false);
        lock.lock();
        VRX_LOG(STREAMING, LEVEL_I, "registering for async_read");
        DoReadLocked();
        return;
    }
    // The session ends here either way; nothing else may report it.
    failed_ = true;
    ShutDownLocked();
    lock.unlock();
    VRX_LOG(STREAMING, LEVEL_E, "Exception 2: SOCKET_CLOSED");
    callbacks_.payload_received(handler_id, session_id_, body, length, complete);
    if (!complete) {
        callbacks_.exception_callback(handler_id, session_id_, SOCKET_CLOSED);
    }
    RemoveSelf();
}

// The single way to end with an error, to be called without mutex_. The first caller sets failed_
// under the lock and reports; later ones return at the check, so the application gets one
// exception_callback however many operations fail together.
void OutgoingSession::Fail(HTTPException code) {
    int handler_id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_ || failed_) {
            return;
        }
        failed_ = true;
        ShutDownLocked();
        handler_id = client_handler_id_;
    }
    callbacks_.exception_callback(handler_id, session_id_, code);
    RemoveSelf();
}

// Tells whether CloseConnection has run, not whether the session is healthy: a failed session
// still counts as listed. The id is used for the log only.
bool OutgoingSession::Listed(int client_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) {
        VRX_LOG(STREAMING, LEVEL_S, "Client %d not found", client_id);
    }
    return active_;
}

// Asks the manager to drop this session, unless it was closed already. The lock is released before
// the call, so that the manager may call members that take it, such as CloseConnection.
void OutgoingSession::RemoveSelf() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_) {
            return;
        }
    }
    boost::shared_ptr<StreamingManager> manager = StreamingManager::Peek();
    if (manager) {
        manager->ClientSessionCompleted(session_id_);
    }
}

// Records progress without moving a timer that is already armed; OnIdleTimer works out the
// remaining time. Each read or write thus costs a clock reading rather than a timer cancellation.
void OutgoingSession::TouchLocked() {
    last_progress_ = std::chrono::steady_clock::now();
    if (!timer_armed_) {
        ArmIdleTimerLocked(idle_timeout_);
    }
}

// The waiting handler holds a reference to the session until the timer expires or ShutDownLocked
// cancels it.
void OutgoingSession::ArmIdleTimerLocked(std::chrono::steady_clock::duration after) {
    timer_armed_ = true;
    boost::shared_ptr<OutgoingSession> self = shared_from_this();
    idle_timer_.expires_after(after);
    idle_timer_.async_wait(boost::asio::bind_executor(
        strand_, [self](const boost::system::error_code& error) { self->OnIdleTimer(error); }));
}

bool OutgoingSession::WaitingOnPeerLocked() const {
    return connecting_ || read_in_flight_ || write_in_flight_;
}

void OutgoingSession::OnIdleTimer(const boost::system::error_code& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Cleared first, so that on every early return the next TouchLocked arms the timer again.
    timer_armed_ = false;
    if (error || !active_ || failed_ || !WaitingOnPeerLocked()) {
        // Waiting on the application, not the peer: the next operation
        // arms the timer again.
        return;
    }
    const auto idle = std::chrono::steady_clock::now() - last_progress_;
    // With a timeout of 30 s, armed at 0 s and progress at 20 s, the timer fires at 30 s, finds 10
    // s idle and waits 20 s more; without further progress the session fails at 50 s.
    if (idle < idle_timeout_) {
        ArmIdleTimerLocked(idle_timeout_ - idle);
        return;
    }
    lock.unlock();
    VRX_LOG(STREAMING, LEVEL_D, "Client %d: no progress from the peer for %lld ms, closing",
            session_id_, static_cast<long long>(idle_timeout_.count()));
    Fail(SOCKET_CLOSED);
}

void OutgoingSession::ShutDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    ShutDownLocked();
}

// Pending socket operations and the timer wait complete as aborted. Their handlers still run and
// rely on failed_ or active_ to do nothing, so callers that end the session set one of these under
// the same lock.
void OutgoingSession::ShutDownLocked() {
    idle_timer_.cancel();
    ShutDownAndCloseSocket(socket_, "Error in shutting down TCP socket!");
}

// Ends the session without telling the application. Handlers that run later see active_ false and
// return, but a callback already running on another thread is not waited for.
void OutgoingSession::CloseConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    VRX_LOG(STREAMING, LEVEL_S,
            "Closing outgoing session, client_handler_id_=[%d] session_id_=[%d]",
            client_handler_id_, session_id_);
    ShutDownLocked();
    active_ = false;
}

void OutgoingSession::CompleteSession() {
    RemoveSelf();
}

void OutgoingSession::SetClientHandlerId(const int& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each callback reads the id under the lock just before it is made, so a new id applies from
    // the next callback on.
    client_handler_id_ = id;
}

// Returns 0 with the address, or 1 with ip left unchanged when Connect has not resolved one yet.
int OutgoingSession::GetOutgoingSessionIp(std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peer_ip_.empty()) {
        return 1;
    }
    ip = peer_ip_;
    return 0;
}

}  // namespace streaming
}  // namespace vrx_upnp
