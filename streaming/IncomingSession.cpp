#include "streaming/IncomingSession.h"

#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "streaming/HeaderUtils.h"
#include "streaming/SocketClose.h"
#include "streaming/StreamingManager.h"
#include "streaming/StreamingRecords.h"
#include "streaming/TCPServer.h"
#include "utils/HTTPParser.h"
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

constexpr const char* kInternalErrorHead = "HTTP/1.1 500 Internal Server Error\r\n\r\n";

ServerAppCallbacks CopyTable(const ServerAppCallbacks* callbacks) {
    ServerAppCallbacks copy{};
    if (callbacks != nullptr) {
        copy = *callbacks;
    }
    return copy;
}

// Mapped rather than taken from the heap: the pages are zero and cost no
// memory until data lands in them, so an idle connection (or the session
// waiting for the next one) holds almost nothing of its 512 KiB. A heap
// block of this size may come from an arena and be cleared page by page.
//
// Buffers of finished sessions are kept for the next ones: mapping and
// unmapping one per connection serialises every worker on the address-space
// lock, and each unmap interrupts every core the process runs on to flush
// its TLB. Only buffers touched no further than a request head are kept,
// cleared again; their number and the memory their touched pages hold are
// bounded.
constexpr std::size_t kPooledBuffers = 128;
constexpr std::size_t kPooledResidentBytes = 4 * 1024 * 1024;
constexpr unsigned int kPageBytes = 4096;

class ReadBufferPool {
  public:
    // `touched` receives how far from the start the buffer's pages may be
    // resident (all of it reads as zero).
    char* Take(unsigned int& touched) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                const Entry entry = free_.back();
                free_.pop_back();
                resident_ -= entry.touched;
                touched = entry.touched;
                return entry.buffer;
            }
        }
        touched = 0;
        void* p = ::mmap(nullptr, kReadBufferSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }

    // `touched`: how far from the start the buffer may hold non-zero bytes
    // or resident pages.
    void Give(char* buffer, unsigned int touched) {
        if (touched <= kMaxHeadBytes) {
            std::memset(buffer, 0, touched);
            const unsigned int pages = (touched + kPageBytes - 1) / kPageBytes * kPageBytes;
            std::lock_guard<std::mutex> lock(mutex_);
            if (free_.size() < kPooledBuffers && resident_ + pages <= kPooledResidentBytes) {
                free_.push_back({buffer, pages});
                resident_ += pages;
                return;
            }
        }
        ::munmap(buffer, kReadBufferSize);
    }

  private:
    struct Entry {
        char* buffer;
        unsigned int touched;
    };
    std::mutex mutex_;  // guards everything below
    std::vector<Entry> free_;
    std::size_t resident_ = 0;
};

ReadBufferPool& Buffers() {
    // Never destroyed: sessions may be released during static destruction.
    static ReadBufferPool* pool = new ReadBufferPool;
    return *pool;
}

// Marks a completion handler as the continuation of the handler that
// started its operation. An operation that completes at once (the usual
// case for a read after accept or a write to a socket with room) then runs
// next on the same worker instead of being handed to an idle one: every
// such hand-off is a condition-variable signal, and with twenty workers
// those signals, not the work, set the request rate.
template <class Handler>
struct Continuation {
    Handler handler;
    template <class... Args>
    void operator()(Args&&... args) {
        handler(std::forward<Args>(args)...);
    }
    friend bool asio_handler_is_continuation(Continuation*) { return true; }
};

template <class Handler>
Continuation<Handler> AsContinuation(Handler handler) {
    return Continuation<Handler>{std::move(handler)};
}

// sendfile has no MSG_NOSIGNAL: to a peer that reset it would raise
// SIGPIPE, which kills a process that does not ignore it. The signal is
// blocked on this thread while the calls run, and one they raised is taken
// before the mask is restored.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~SigpipeBlock() {
        if (!blocked_) {
            return;
        }
        if (raised_ && !sigismember(&old_, SIGPIPE)) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    void NoteError(int error) { raised_ = raised_ || error == EPIPE; }

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool blocked_ = false;
    bool raised_ = false;
};

bool LookUp(int server_id, int session_id, boost::shared_ptr<IncomingSession>& session) {
    boost::shared_ptr<StreamingManager> manager = StreamingManager::Peek();
    if (!manager || !manager->GetSessionInfo(server_id, session_id, session)) {
        VRX_LOG(STREAMING, LEVEL_S, "Server %d's Session %d info not found", server_id, session_id);
        return false;
    }
    return true;
}

}  // namespace

IncomingSession::IncomingSession(boost::asio::io_context& io, const ServerAppCallbacks* callbacks,
                                 boost::shared_ptr<TCPServer> server, const int& server_id,
                                 const int& session_id)
    : session_id_(session_id),
      socket_(io),
      read_buffer_(Buffers().Take(read_high_)),
      callbacks_(CopyTable(callbacks)),
      server_(std::move(server)),
      server_id_(server_id),
      info_(new utils::HTTPInfo()),
      idle_timer_(io),
      linger_timer_(io) {}

IncomingSession::~IncomingSession() {
    for (PendingWrite& w : writes_) {
        ReleaseWrite(w, w.last);
    }
    if (read_buffer_ != nullptr) {
        Buffers().Give(read_buffer_, read_high_);
    }
    CloseFileLocked();
}

void IncomingSession::ReleaseWrite(PendingWrite& w, bool free_caller_data) {
    std::free(w.frame);
    w.frame = nullptr;
    w.file = -1;  // the session's file_, closed with the session
    if (free_caller_data) {
        std::free(w.caller_data);
        w.caller_data = nullptr;
    }
}

void IncomingSession::RegisterRead(const SessionTimeouts& timeouts) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_) {
        return;
    }
    timeouts_ = timeouts;
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    if (!ec && read_buffer_ == nullptr) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    }
    if (ec) {
        lock.unlock();
        FailSession("set-up", ec);
        return;
    }
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "socket set_option failed for tcp::no_delay, [%s]!",
                ec.message().c_str());
    }
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    idle_timer_.expires_after(timeouts_.head);
    idle_timer_.async_wait(
        [self](const boost::system::error_code& error) { self->OnIdleTimeout(error); });
    DoReadLocked(READ_HEAD);
}

void IncomingSession::DoReadLocked(ReadKind kind) {
    if (read_in_flight_ || !active_ || ending_) {
        return;
    }
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    if (kind == READ_WATCH) {
        read_in_flight_ = true;
        read_kind_ = kind;
        socket_.async_read_some(boost::asio::buffer(watch_buffer_, sizeof(watch_buffer_)),
                                [self](const boost::system::error_code& error, size_t n) {
                                    self->OnWatchRead(error, n);
                                });
        return;
    }
    if (read_buffer_ == nullptr) {
        return;
    }
    if (kind == READ_BODY) {
        // Re-armed by every read, so it measures the time without a byte;
        // the application's time in payload_received does not count.
        idle_timer_.expires_after(timeouts_.body_idle);
        idle_timer_.async_wait(
            [self](const boost::system::error_code& error) { self->OnIdleTimeout(error); });
    }
    unsigned int capacity = kReadBufferSize;
    if (kind == READ_HEAD) {
        // Clearing only what the last read wrote leaves the buffer as zeroed
        // as clearing all of it, at a fraction of the cost per read.
        std::memset(read_buffer_, 0, read_dirty_);
        read_dirty_ = 0;
        // The head is bounded by capping what is read before it completes;
        // a head that fits is never cut off by the cap.
        capacity = kMaxHeadBytes - head_bytes_;
    }
    read_in_flight_ = true;
    read_kind_ = kind;
    const int server_id = server_id_;
    const int session_id = session_id_;
    if (kind == READ_HEAD) {
        socket_.async_read_some(
            boost::asio::buffer(read_buffer_, capacity),
            AsContinuation([self, server_id, session_id](const boost::system::error_code& error,
                                                         size_t n) {
                IncomingCallbackRead(error, static_cast<unsigned int>(n), server_id, session_id);
            }));
    } else {
        socket_.async_read_some(
            boost::asio::buffer(read_buffer_, capacity),
            AsContinuation(
                [self, server_id, session_id](const boost::system::error_code& error, size_t n) {
                    IncomingDataRecvdCallback(error, static_cast<unsigned int>(n), server_id,
                                              session_id);
                }));
    }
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
    const bool answered = response_started_;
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
    if (read_buffer_ != nullptr && !read_in_flight_) {
        Buffers().Give(read_buffer_, read_high_);
        read_buffer_ = nullptr;
    }
    DoReadLocked(READ_WATCH);
}

void IncomingSession::OnWatchRead(const boost::system::error_code& error, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_) {
        return;
    }
    read_in_flight_ = false;
    if (lingering_) {
        DrainOn(lock, error, bytes);
        return;
    }
    if (!error) {
        // Bytes after a complete request (a pipelined one: every response
        // closes the connection) are not served.
        DoReadLocked(READ_WATCH);
        return;
    }
    if (final_registered_ || error == boost::asio::error::operation_aborted) {
        // Our own close, or the final write ends the session (or fails).
        return;
    }
    lock.unlock();
    FailSession("peer closed", error);
}

void IncomingSession::CallbackRead(const boost::system::error_code& error,
                                   const unsigned int& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_) {
        return;
    }
    read_in_flight_ = false;
    if (lingering_) {
        read_high_ = std::max(read_high_, bytes);
        DrainOn(lock, error, bytes);
        return;
    }
    if (error) {
        lock.unlock();
        FailSession("read", error);
        return;
    }
    if (read_buffer_ == nullptr) {
        return;
    }
    read_dirty_ = bytes;
    read_high_ = std::max(read_high_, bytes);
    head_bytes_ += bytes;
    if (utils::HTTPParser::Parse(read_buffer_, bytes, info_) != 0) {
        VRX_LOG(STREAMING, LEVEL_E, "Parsing Failure!");
        lock.unlock();
        RegisterWriteWithErrorCode(400);
        return;
    }
    info_->SetParsingStatus(utils::PARSING_CONTINUE);
    if (info_->GetStatus() < utils::STAGE_HEAD_COMPLETE) {
        if (head_bytes_ >= kMaxHeadBytes) {
            VRX_LOG(STREAMING, LEVEL_E, "Request head exceeds %u bytes!", kMaxHeadBytes);
            lock.unlock();
            RegisterWriteWithErrorCode(400);
            return;
        }
        DoReadLocked(READ_HEAD);
        return;
    }
    head_received_ = true;
    idle_timer_.cancel();
    ReqHeaderInfo* header = FormRequestHeaderInfo(info_);
    if (header == nullptr) {
        VRX_LOG(STREAMING, LEVEL_E, "Alloc Failure!");
        lock.unlock();
        RegisterWriteWithErrorCode(500);
        return;
    }
    request_type_ = header->request_type;
    has_expect_ = header->expect != nullptr;
    unsigned int length = 0;
    char* body = info_->GetBody(length);
    const bool complete = info_->GetState() == utils::STATE_COMPLETE;
    boost::system::error_code ec;
    boost::asio::ip::tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (ec) {
        VRX_LOG(STREAMING, LEVEL_I, "retrieving peer ip failed");
    } else {
        peer_ip_ = peer.address().to_string();
        info_->SetClientIpAddress(peer_ip_);
        info_->SetClientPort(peer.port());
    }
    in_callback_ = true;
    lock.unlock();
    callbacks_.request_received(server_id_, session_id_, header, body, length, complete);
    lock.lock();
    in_callback_ = false;
    if (!active_) {
        return;
    }
    if (!writes_.empty()) {
        VRX_LOG(STREAMING, LEVEL_S, "async_write 3 [%d] [%d]", server_id_, session_id_);
        PumpWritesLocked();
    }
    if (complete) {
        AfterRequestCompleteLocked();
    } else if (!final_registered_ && (!has_expect_ || response_started_)) {
        // Any method's body is read and handed on, not only a POST's: left
        // unread it would hide the peer's close for good. With Expect the
        // body waits for the "100" (or for a response the client sends it
        // after anyway).
        DoReadLocked(READ_BODY);
    }
}

void IncomingSession::DataRecvdCallback(const boost::system::error_code& error,
                                        const unsigned int& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_) {
        return;
    }
    read_in_flight_ = false;
    if (lingering_) {
        read_high_ = std::max(read_high_, bytes);
        DrainOn(lock, error, bytes);
        return;
    }
    if (error) {
        if (final_registered_ && error == boost::asio::error::eof) {
            // The answer is complete and on its way; the client only
            // stopped sending.
            return;
        }
        lock.unlock();
        FailSession("body read", error);
        return;
    }
    if (read_buffer_ == nullptr) {
        return;
    }
    read_high_ = std::max(read_high_, bytes);
    if (utils::HTTPParser::Parse(read_buffer_, bytes, info_) != 0) {
        BodyParseFailed(lock);
        return;
    }
    info_->SetParsingStatus(utils::PARSING_CONTINUE);
    unsigned int length = 0;
    char* body = info_->GetBody(length);
    const bool complete = info_->GetState() == utils::STATE_COMPLETE;
    in_callback_ = true;
    lock.unlock();
    callbacks_.payload_received(server_id_, session_id_, body, length, complete);
    lock.lock();
    in_callback_ = false;
    if (!active_) {
        return;
    }
    if (!writes_.empty()) {
        VRX_LOG(STREAMING, LEVEL_S, "async_write 4 [%d] [%d]", server_id_, session_id_);
        PumpWritesLocked();
    }
    if (complete) {
        AfterRequestCompleteLocked();
    } else if (!final_registered_) {
        DoReadLocked(READ_BODY);
    }
}

int IncomingSession::RegisterWrite(const ResHeaderInfo* header, const bool& last) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A head registered again before it went out replaces the earlier one;
    // once a response head is on its way (or a payload follows it), a
    // second one would be read as body.
    const bool back_started = write_in_flight_ && writes_.size() == 1;
    const bool replaces = !writes_.empty() && writes_.back().is_head && !back_started;
    if (!active_ || ending_ || final_registered_ || (response_started_ && !replaces)) {
        VRX_LOG(STREAMING, LEVEL_E, "Session %d takes no more writes!", session_id_);
        return STREAMING_FAILURE;
    }
    PendingWrite w;
    w.is_head = true;
    w.last = last;
    w.head.reserve(1024);
    const int result = FormResHeader(header, w.head);
    if (result != STREAMING_SUCCESS) {
        w.head = kInternalErrorHead;
        w.last = true;
    } else {
        if (header->status_code == 100) {
            w.last = false;
            w.is_continue = true;
        }
        // The head announces chunked coding for any method (a POST's answer
        // too), so the payloads are framed for any method: RFC 7230 3.3.1.
        chunked_ = IsChunkedCoding(header->transfer_encoding) && header->version == HTTP_1_1;
    }
    if (!w.is_continue) {
        response_started_ = true;
    }
    if (replaces) {
        writes_.back() = std::move(w);
    } else {
        writes_.push_back(std::move(w));
    }
    final_registered_ = writes_.back().last;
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

int IncomingSession::RegisterWrite(void* data, const unsigned int& length, const bool& last) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_ || ending_ || final_registered_) {
        VRX_LOG(STREAMING, LEVEL_E, "Session %d takes no more writes!", session_id_);
        return STREAMING_FAILURE;
    }
    if (length == 0 && !last) {
        // Posted rather than called here: the caller may hold a lock that
        // its payload_sent takes, and a caller that answers payload_sent
        // with another empty payload would otherwise recurse without end.
        boost::shared_ptr<IncomingSession> self = shared_from_this();
        boost::asio::post(socket_.get_executor(), [self] { self->EmptyPayloadSent(); });
        return STREAMING_SUCCESS;
    }
    PendingWrite w;
    w.last = last;
    w.caller_data = static_cast<char*>(data);
    if (chunked_) {
        // The chunks are written from the caller's buffer between size lines
        // and CR LFs of a small frame of our own: a copy of the data would
        // double what a connection holds while its reader is slow.
        const unsigned int chunks = (length + kChunkSize - 1) / kChunkSize;
        const std::size_t frame_bytes =
            static_cast<std::size_t>(chunks) * kMaxChunkFrameBytes + (last ? kLastChunkLength : 0);
        char* frame = CalculateChunkedBufferLength(length, last) == 0
                          ? nullptr
                          : static_cast<char*>(std::malloc(frame_bytes));
        if (frame == nullptr) {
            VRX_LOG(STREAMING, LEVEL_E, "ALLOC FAILURE!");
            lock.unlock();
            ShutDown();
            CompleteSession();
            return ALLOC_FAILED;
        }
        w.segments.reserve(static_cast<std::size_t>(chunks) * 3 + 1);
        char* next = frame;
        unsigned int total = 0;
        auto add = [&](const char* bytes, unsigned int count) {
            w.segments.push_back({bytes, count});
            total += count;
        };
        for (unsigned int offset = 0; offset < length;) {
            const unsigned int piece = std::min(kChunkSize, length - offset);
            const unsigned int line = FormChunkSizeLine(next, piece);
            add(next, line);
            next += line;
            add(w.caller_data + offset, piece);
            std::memcpy(next, "\r\n", 2);
            add(next, 2);
            next += 2;
            offset += piece;
        }
        if (last) {
            std::memcpy(next, kLastChunk, kLastChunkLength);
            add(next, kLastChunkLength);
        }
        w.frame = frame;
        w.length = total;
    } else {
        w.data = w.caller_data;
        w.length = length;
    }
    writes_.push_back(std::move(w));
    final_registered_ = last;
    VRX_LOG(STREAMING, LEVEL_S, "async_write 2 [%d] [%d]", server_id_, session_id_);
    PumpWritesLocked();
    return STREAMING_SUCCESS;
}

int IncomingSession::RegisterFileWrite(int fd, long long offset, unsigned int length, bool last) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || ending_ || final_registered_) {
        VRX_LOG(STREAMING, LEVEL_E, "Session %d takes no more writes!", session_id_);
        return STREAMING_FAILURE;
    }
    if (chunked_ || fd < 0 || offset < 0) {
        return INVALID_PARAMS;
    }
    if (file_ >= 0 && fd != file_) {
        return INVALID_PARAMS;
    }
    // Taken over, so that no close by the caller can let the number name
    // another file while a piece is in flight.
    file_ = fd;
    if (length == 0 && !last) {
        boost::shared_ptr<IncomingSession> self = shared_from_this();
        boost::asio::post(socket_.get_executor(), [self] { self->EmptyPayloadSent(); });
        return STREAMING_SUCCESS;
    }
    PendingWrite w;
    w.file = fd;
    w.offset = offset;
    w.length = length;
    w.last = last;
    writes_.push_back(std::move(w));
    final_registered_ = last;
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
    if (in_callback_ || write_in_flight_ || writes_.empty() || !active_) {
        return;
    }
    write_in_flight_ = true;
    PendingWrite& w = writes_.front();
    w.written = 0;
    if (w.is_head && !w.last && !w.is_continue && !corked_) {
        // Held back until the first payload bytes join it (or until the
        // payload_sent after it has queued none): one segment, not two.
        int one = 1;
        corked_ =
            ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_CORK, &one, sizeof one) == 0;
    }
    DoWriteSomeLocked();
}

void IncomingSession::UncorkLocked() {
    if (corked_) {
        int zero = 0;
        ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_CORK, &zero, sizeof zero);
        corked_ = false;
    }
}

// Written piecewise rather than with async_write so that every operation
// on the socket is started under mutex_, like the close that may race it.
void IncomingSession::DoWriteSomeLocked() {
    PendingWrite& w = writes_.front();
    if (w.file >= 0) {
        SendFileSomeLocked();
        return;
    }
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    auto done = AsContinuation(
        [self](const boost::system::error_code& error, size_t n) { self->OnWriteSome(error, n); });
    if (w.segments.empty()) {
        const char* base = w.is_head ? w.head.data() : w.data;
        const size_t total = w.is_head ? w.head.size() : w.length;
        socket_.async_write_some(boost::asio::buffer(base + w.written, total - w.written),
                                 std::move(done));
        return;
    }
    // What is left of the chunks, from the first segment not fully written.
    std::vector<boost::asio::const_buffer> rest;
    rest.reserve(w.segments.size());
    std::size_t skip = w.written;
    for (const PendingWrite::Segment& segment : w.segments) {
        if (skip >= segment.length) {
            skip -= segment.length;
            continue;
        }
        rest.emplace_back(segment.data + skip, segment.length - skip);
        skip = 0;
    }
    socket_.async_write_some(rest, std::move(done));
}

void IncomingSession::SendFileSomeLocked() {
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    socket_.async_wait(boost::asio::ip::tcp::socket::wait_write,
                       AsContinuation([self](const boost::system::error_code& error) {
                           self->OnFileWritable(error);
                       }));
}

void IncomingSession::OnFileWritable(const boost::system::error_code& wait_error) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_ || writes_.empty() || writes_.front().file < 0) {
        return;
    }
    PendingWrite& w = writes_.front();
    boost::system::error_code error = wait_error;
    if (!corked_) {
        // Only full segments while the piece goes out (what nginx calls
        // tcp_nopush); its tail is pushed when it is done.
        int one = 1;
        corked_ =
            ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_CORK, &one, sizeof one) == 0;
    }
    {
        SigpipeBlock no_sigpipe;
        while (!error && w.written < w.length) {
            off_t offset = static_cast<off_t>(w.offset + w.written);
            const ssize_t n =
                ::sendfile(socket_.native_handle(), w.file, &offset, w.length - w.written);
            if (n > 0) {
                w.written += static_cast<unsigned int>(n);
            } else if (n == 0) {
                break;  // the file ended before the piece: payload_sent tells how far
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                SendFileSomeLocked();
                return;
            } else if (errno != EINTR) {
                no_sigpipe.NoteError(errno);
                error = boost::system::error_code(errno, boost::system::system_category());
            }
        }
    }
    const unsigned int written = w.written;
    const bool last = w.last;
    ReleaseWrite(w, false);
    writes_.pop_front();
    write_in_flight_ = false;
    if (error) {
        UncorkLocked();
        lock.unlock();
        FailSession("file write", error);
        return;
    }
    if (last) {
        // Still corked: the FIN leaves in the segment of the last bytes, so
        // the client sees the end with them and does not close first.
        VRX_LOG(STREAMING, LEVEL_S, "Closing Socket for session_id = [%d]", session_id_);
        ending_ = true;
        BeginLingerLocked();
        return;
    }
    UncorkLocked();
    lock.unlock();
    callbacks_.payload_sent(server_id_, session_id_, written);
    lock.lock();
    PumpWritesLocked();
}

void IncomingSession::OnWriteSome(const boost::system::error_code& error, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool is_head = true;
    unsigned int written = 0;
    char* caller_data = nullptr;
    if (active_ && !writes_.empty()) {
        PendingWrite& w = writes_.front();
        w.written += static_cast<unsigned int>(bytes);
        const size_t total = w.is_head ? w.head.size() : w.length;
        if (!error && w.written < total) {
            DoWriteSomeLocked();
            return;
        }
        is_head = w.is_head;
        written = w.written;
        caller_data = w.caller_data;
    }
    lock.unlock();
    if (is_head) {
        IncomingCallbackWrite(error, written, server_id_, session_id_);
    } else {
        IncomingCallbackWrite(error, written, server_id_, session_id_, caller_data);
    }
}

void IncomingSession::CallbackWrite(const boost::system::error_code& error,
                                    const unsigned int& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_ || writes_.empty() || !writes_.front().is_head) {
        return;
    }
    PendingWrite w = std::move(writes_.front());
    writes_.pop_front();
    write_in_flight_ = false;
    if (!error && !w.last) {
        // The body is read on after a "100", and after a response head
        // while it is still coming (a client sends it anyway).
        if (info_->GetState() != utils::STATE_COMPLETE) {
            DoReadLocked(READ_BODY);
        }
        if (w.is_continue) {
            PumpWritesLocked();
            return;
        }
        lock.unlock();
        callbacks_.payload_sent(server_id_, session_id_, 0);
        lock.lock();
        if (writes_.empty()) {
            UncorkLocked();
        }
        PumpWritesLocked();
        return;
    }
    (void)bytes;
    if (error) {
        lock.unlock();
        FailSession("head write", error);
        return;
    }
    const bool report = report_on_close_ && !ending_;
    ending_ = true;
    VRX_LOG(STREAMING, LEVEL_S, "Closing Socket for session_id = [%d]", session_id_);
    BeginLingerLocked();
    lock.unlock();
    if (report) {
        // The 400 answered a body that broke off malformed: the application
        // ends the exchange as for a closed socket.
        callbacks_.exception_callback(server_id_, session_id_, SOCKET_CLOSED);
    }
}

void IncomingSession::CallbackWrite(const boost::system::error_code& error,
                                    const unsigned int& bytes, char* data) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_ || writes_.empty() || writes_.front().is_head ||
        writes_.front().caller_data != data) {
        return;
    }
    PendingWrite w = std::move(writes_.front());
    writes_.pop_front();
    write_in_flight_ = false;
    ReleaseWrite(w, w.last);
    UncorkLocked();
    if (!error && !w.last) {
        lock.unlock();
        callbacks_.payload_sent(server_id_, session_id_, bytes);
        lock.lock();
        PumpWritesLocked();
        return;
    }
    if (error) {
        lock.unlock();
        FailSession("payload write", error);
        return;
    }
    VRX_LOG(STREAMING, LEVEL_S, "Closing Socket for session_id = [%d]", session_id_);
    // A read still pending (a body the answer did not wait for) ends with
    // the close, which is no failure.
    ending_ = true;
    BeginLingerLocked();
}

void IncomingSession::BeginLingerLocked() {
    // Nothing is read into it any more: the buffer serves the next
    // connection instead of waiting out the drain with this one.
    if (!(read_in_flight_ && read_kind_ != READ_WATCH) && read_buffer_ != nullptr) {
        Buffers().Give(read_buffer_, read_high_);
        read_buffer_ = nullptr;
    }
    CloseFileLocked();  // no file piece follows the final write
    lingering_ = true;
    drained_ = 0;
    corked_ = false;  // the FIN pushes out whatever the cork still holds
    idle_timer_.cancel();
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    // A timer, not a blocking close: the worker thread stays free. A peer
    // that is gone already leaves nothing to wait for.
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    linger_timer_.expires_after(ec ? std::chrono::milliseconds(0) : kLingerTimeout);
    linger_timer_.async_wait([self](const boost::system::error_code&) { self->EndLinger(); });
    if (!ec && !read_in_flight_) {
        StartDrainReadLocked();
    }
}

void IncomingSession::CloseFileLocked() {
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
}

void IncomingSession::StartDrainReadLocked() {
    read_in_flight_ = true;
    read_kind_ = READ_WATCH;
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    socket_.async_read_some(
        boost::asio::buffer(watch_buffer_, sizeof(watch_buffer_)),
        [self](const boost::system::error_code& error, size_t n) { self->OnWatchRead(error, n); });
}

void IncomingSession::DrainOn(std::unique_lock<std::mutex>& lock,
                              const boost::system::error_code& error, std::size_t bytes) {
    if (read_buffer_ != nullptr) {
        Buffers().Give(read_buffer_, read_high_);
        read_buffer_ = nullptr;
    }
    drained_ += bytes;
    // The peer's end of stream (or a failure) ends the drain, as does a
    // peer that keeps sending.
    if (!error && drained_ <= kLingerMaxBytes) {
        StartDrainReadLocked();
        return;
    }
    lock.unlock();
    EndLinger();
}

void IncomingSession::EndLinger() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_ || !lingering_) {
            return;
        }
        lingering_ = false;
        linger_timer_.cancel();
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
    } else if (read_in_flight_ && read_kind_ == READ_BODY && !final_registered_) {
        VRX_LOG(STREAMING, LEVEL_D, "No body byte in %lld ms, closing session %d",
                static_cast<long long>(timeouts_.body_idle.count()), session_id_);
        ShutDownLocked();
    }
}

unsigned int IncomingSession::GetSendRoom() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || ending_ || write_in_flight_ || !writes_.empty() || !socket_.is_open()) {
        return 0;
    }
    const int fd = socket_.native_handle();
    uint64_t size = 0;
    uint64_t queued = 0;
    // The kernel's own figures (SO_MEMINFO, Linux 4.12): a write waits once
    // what is queued, overhead included, reaches the send buffer's size.
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(memory);
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 &&
        length >= sizeof(uint32_t) * (SK_MEMINFO_WMEM_QUEUED + 1)) {
        size = memory[SK_MEMINFO_SNDBUF];
        queued = memory[SK_MEMINFO_WMEM_QUEUED];
    } else {
        // Older kernels: the buffer's size and the bytes not yet acknowledged.
        int buffer = 0;
        socklen_t buffer_length = sizeof(buffer);
        int unacked = 0;
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &buffer_length) != 0 ||
            ::ioctl(fd, SIOCOUTQ, &unacked) != 0 || buffer < 0 || unacked < 0) {
            return 0;
        }
        size = static_cast<uint64_t>(buffer);
        queued = static_cast<uint64_t>(unacked);
    }
    if (size <= queued) {
        return 0;
    }
    // New data costs more than its bytes as well: half of what is free
    // surely fits.
    const uint64_t room = (size - queued) / 2;
    return room > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(room);
}

int IncomingSession::NotifyWhenWritable() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_ || ending_ || final_registered_) {
        return STREAMING_FAILURE;
    }
    if (write_in_flight_ || !writes_.empty() || wants_writable_) {
        // The payload_sent of the pending write (or the wait already
        // arranged) is the notice.
        return STREAMING_SUCCESS;
    }
    wants_writable_ = true;
    boost::shared_ptr<IncomingSession> self = shared_from_this();
    // A socket that can take bytes now gets no new readiness edge to wake
    // the wait: answer at once (posted, as the caller may hold its locks).
    pollfd ready{socket_.native_handle(), POLLOUT, 0};
    if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
        boost::asio::post(socket_.get_executor(),
                          [self] { self->OnWritable(boost::system::error_code()); });
        return STREAMING_SUCCESS;
    }
    socket_.async_wait(boost::asio::ip::tcp::socket::wait_write,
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
    linger_timer_.cancel();
    active_ = false;
    CloseFileLocked();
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

void IncomingCallbackRead(const boost::system::error_code& error, const unsigned int& bytes,
                          int server_id, int session_id) {
    boost::shared_ptr<IncomingSession> session;
    if (LookUp(server_id, session_id, session)) {
        session->CallbackRead(error, bytes);
    }
}

void IncomingDataRecvdCallback(const boost::system::error_code& error, const unsigned int& bytes,
                               int server_id, int session_id) {
    boost::shared_ptr<IncomingSession> session;
    if (LookUp(server_id, session_id, session)) {
        session->DataRecvdCallback(error, bytes);
    }
}

void IncomingCallbackWrite(const boost::system::error_code& error, const unsigned int& bytes,
                           int server_id, int session_id) {
    VRX_LOG(STREAMING, LEVEL_S, "callback write 1 [%d] [%d]", server_id, session_id);
    boost::shared_ptr<IncomingSession> session;
    if (LookUp(server_id, session_id, session)) {
        session->CallbackWrite(error, bytes);
    }
}

void IncomingCallbackWrite(const boost::system::error_code& error, const unsigned int& bytes,
                           int server_id, int session_id, char* data) {
    VRX_LOG(STREAMING, LEVEL_S, "callback write 2 [%d] [%d]", server_id, session_id);
    boost::shared_ptr<IncomingSession> session;
    if (LookUp(server_id, session_id, session)) {
        session->CallbackWrite(error, bytes, data);
    }
}

}  // namespace streaming
}  // namespace vrx_upnp
