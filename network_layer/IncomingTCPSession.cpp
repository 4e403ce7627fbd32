#include "network_layer/IncomingTCPSession.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "network_layer/CallBackHandler.h"
#include "network_layer/FaultResponses.h"
#include "network_layer/NetworkLimits.h"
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

std::atomic<long long> IncomingTCPSession::request_timeout_ms_{kIncomingRequestTimeout.count()};
std::atomic<long long> IncomingTCPSession::write_timeout_ms_{kWriteTimeout.count()};
std::atomic<long long> IncomingTCPSession::answer_timeout_ms_{kAnswerTimeout.count()};

namespace {
std::size_t BoundedLength(int length, std::size_t available) {
    return length <= 0 ? 0 : std::min(static_cast<std::size_t>(length), available);
}

// Live handles by number. A handle given to a listener is this number, so
// a handle used twice, or after its session timed out, finds nothing
// instead of freed memory. Never destroyed: sessions still listed at exit
// must not be torn down after the I/O services they belong to.
struct HandleRegistry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, boost::shared_ptr<IncomingTCPSession>>
        sessions;             // guarded by mutex
    std::uintptr_t last = 0;  // guarded by mutex
};

HandleRegistry& Handles() {
    static HandleRegistry* registry = new HandleRegistry();
    return *registry;
}

std::uintptr_t HandleNumber(void* session) {
    return reinterpret_cast<std::uintptr_t>(session);
}

// Receive buffers' worth of input taken before closing a connection refused
// at accept.
constexpr int kRefusalDrainReads = 4;

constexpr std::size_t Length(const char* text) {
    return std::char_traits<char>::length(text);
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
      body_limit_(kDefaultMaxRequestBodyBytes),
      phase_(kAccepted),
      deadline_generation_(0),
      handle_(nullptr),
      write_next_(nullptr),
      write_left_(0),
      write_total_(0),
      linger_after_write_(false),
      owner_told_(false) {
    buffer_.fill(0);
}

// Releases a response whose write handler never ran. The two kinds need different calls: the
// string comes from new, the binary buffer from malloc.
IncomingTCPSession::~IncomingTCPSession() {
    delete string_response_;
    free(binary_response_);
}

void IncomingTCPSession::SetRequestTimeout(std::chrono::milliseconds timeout) {
    request_timeout_ms_ = timeout.count() > 0 ? timeout.count() : kIncomingRequestTimeout.count();
}

void IncomingTCPSession::SetWriteTimeout(std::chrono::milliseconds timeout) {
    write_timeout_ms_ = timeout.count() > 0 ? timeout.count() : kWriteTimeout.count();
}

void IncomingTCPSession::SetAnswerTimeout(std::chrono::milliseconds timeout) {
    answer_timeout_ms_ = timeout.count() > 0 ? timeout.count() : kAnswerTimeout.count();
}

void IncomingTCPSession::RegisterRead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error_code ec;
        socket_.non_blocking(true, ec);
        if (!ec) {
            phase_ = kReading;
            ArmDeadline(std::chrono::milliseconds(request_timeout_ms_.load()));
            DoRead();
            return;
        }
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_E,
            "[IncomingTCPSession::RegisterRead] Socket set non_blocking_io failed");
    Finish();
}

void IncomingTCPSession::DoRead() {
    boost::shared_ptr<IncomingTCPSession> self = shared_from_this();
    socket_.async_read_some(boost::asio::buffer(buffer_.data(), buffer_.size()),
                            [self](const error_code& ec, std::size_t bytes) {
                                self->CallbackRead(ec, static_cast<unsigned int>(bytes));
                            });
}

void IncomingTCPSession::ArmDeadline(std::chrono::milliseconds timeout) {
    const unsigned int generation = ++deadline_generation_;
    timer_.expires_after(timeout);
    boost::shared_ptr<IncomingTCPSession> self = shared_from_this();
    timer_.async_wait(
        [self, generation](const error_code& ec) { self->OnDeadline(ec, generation); });
}

void IncomingTCPSession::OnDeadline(const error_code& ec, unsigned int generation) {
    if (ec) {
        return;  // cancelled: the session moved on or ended
    }
    Phase phase = kClosed;
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != deadline_generation_) {
            return;  // a later deadline replaced this one
        }
        phase = phase_;
        handle = handle_;
    }
    if (handle != nullptr) {
        // Still unanswered (even if the server closed it meanwhile): the
        // handle must not keep the session for good.
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "No answer within %lld ms, answering 500",
                static_cast<long long>(answer_timeout_ms_.load()));
        AnswerIfUnanswered(handle, kListenerFailedResponse);
        return;
    }
    switch (phase) {
        case kReading:
            VRX_LOG(NETWORK_LAYER, LEVEL_E,
                    "No complete request within %lld ms, closing connection",
                    static_cast<long long>(request_timeout_ms_.load()));
            Finish();
            return;
        case kWriting:
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Answer not taken by the peer for %lld ms, dropping it",
                    static_cast<long long>(write_timeout_ms_.load()));
            // The aborted write completes and releases the answer.
            ShutDown();
            return;
        case kLingering:
            Finish();
            return;
        case kAccepted:
        case kAwaitingAnswer:
        case kClosed:
            return;
    }
}

void IncomingTCPSession::CallbackRead(const error_code& ec, unsigned int bytes) {
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "CallbackRead] Socket Error: %s", ec.message().c_str());
        Finish();
        return;
    }
    if (bytes > 0) {
        const bool head_was_complete = request_->GetStatus() >= utils::STAGE_HEAD_COMPLETE;
        int result = HTTPParser::Parse(buffer_.data(), bytes, request_);
        if (result != utils::kParseOk || request_->GetState() == utils::STATE_ERROR) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "PARSER FAILURE Status: %d and Buffer : %.*s",
                    request_->GetStatus(), static_cast<int>(bytes), buffer_.data());
            Finish();
            return;
        }
        request_->SetParsingStatus(utils::PARSING_CONTINUE);
        if (!WithinBounds(bytes, head_was_complete)) {
            return;
        }
        if (request_->GetState() == utils::STATE_COMPLETE) {
            Dispatch();
            return;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket_.is_open()) {
        return;  // closed meanwhile; the pending read would only be aborted
    }
    buffer_.fill(0);
    DoRead();
}

bool IncomingTCPSession::WithinBounds(unsigned int bytes, bool head_was_complete) {
    if (request_->GetStatus() < utils::STAGE_HEAD_COMPLETE) {
        // Every byte so far belongs to the head, and its end is still to
        // come: at kMaxRequestHeadBytes it can no longer fit.
        head_bytes_ += bytes;
        if (head_bytes_ >= kMaxRequestHeadBytes) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Request head exceeds %zu bytes, refusing it",
                    kMaxRequestHeadBytes);
            Refuse(kHeadTooLargeResponse, Length(kHeadTooLargeResponse));
            return false;
        }
        return true;
    }
    if (!head_was_complete) {
        if (request_->HeadLength() > kMaxRequestHeadBytes) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Request head of %zu bytes exceeds %zu, refusing it",
                    request_->HeadLength(), kMaxRequestHeadBytes);
            Refuse(kHeadTooLargeResponse, Length(kHeadTooLargeResponse));
            return false;
        }
        CallBackHandler* handler = CallBackHandler::PeekInstance();
        body_limit_ =
            handler != nullptr ? handler->BodyLimitFor(*request_) : kDefaultMaxRequestBodyBytes;
    }
    // What the framing has announced so far: the whole body for a
    // Content-Length, the chunks begun so far for a chunked body.
    const uint64_t announced = request_->GetEncodingType() == utils::ENCODING_CONTENT_LENGTH
                                   ? request_->GetContentLength()
                                   : static_cast<uint64_t>(request_->GetProcessedBodySize()) +
                                         request_->PendingChunkBytes();
    if (announced > body_limit_) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Request body of %llu bytes exceeds %zu, refusing it",
                static_cast<unsigned long long>(announced), body_limit_);
        Refuse(kBodyTooLargeResponse, Length(kBodyTooLargeResponse));
        return false;
    }
    return true;
}

void IncomingTCPSession::Refuse(const char* answer, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket_.is_open()) {
        return;
    }
    // The rest of the request may still be on its way.
    linger_after_write_ = true;
    StartWrite(answer, length);
}

void* IncomingTCPSession::IssueHandle() {
    HandleRegistry& registry = Handles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::uintptr_t number = registry.last;
    do {
        ++number;  // 0 is the null handle; a wrapped number may still be live
    } while (number == 0 || registry.sessions.count(number) != 0);
    registry.last = number;
    registry.sessions[number] = shared_from_this();
    return reinterpret_cast<void*>(number);
}

void IncomingTCPSession::Dispatch() {
    void* handle = IssueHandle();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        phase_ = kAwaitingAnswer;
        handle_ = handle;
        // Armed before the listener can answer, so that its write deadline
        // is the one that stays.
        ArmDeadline(std::chrono::milliseconds(answer_timeout_ms_.load()));
        try {
            error_code ec;
            boost::asio::ip::tcp::endpoint local = socket_.local_endpoint(ec);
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
    int result = 1;
    if (handler != nullptr) {
        result = handler->InvokeTCPRequestHandler(request_, handle);
    }
    if (result == CallBackHandler::kTcpRequestQueued) {
        return;
    }
    const char* answer =
        result == CallBackHandler::kTcpQueueFull ? kOverloadedResponse : kDispatchFailedResponse;
    boost::shared_ptr<IncomingTCPSession> self = TakeHandle(handle);
    if (self) {
        RegisterWrite(new std::string(answer), static_cast<int>(Length(answer)));
    }
}

void IncomingTCPSession::StartWrite(const char* data, std::size_t length) {
    phase_ = kWriting;
    write_next_ = data;
    write_left_ = length;
    write_total_ = 0;
    ArmDeadline(std::chrono::milliseconds(write_timeout_ms_.load()));
    WriteSome();
}

void IncomingTCPSession::WriteSome() {
    boost::shared_ptr<IncomingTCPSession> self = shared_from_this();
    socket_.async_write_some(
        boost::asio::buffer(write_next_, write_left_),
        [self](const error_code& ec, std::size_t bytes) { self->OnWriteSome(ec, bytes); });
}

void IncomingTCPSession::OnWriteSome(const error_code& ec, std::size_t bytes) {
    std::size_t total = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes = std::min(bytes, write_left_);
        write_next_ += bytes;
        write_left_ -= bytes;
        write_total_ += bytes;
        if (!ec && bytes > 0 && write_left_ > 0 && socket_.is_open()) {
            // Progress: the no-progress limit starts again.
            ArmDeadline(std::chrono::milliseconds(write_timeout_ms_.load()));
            WriteSome();
            return;
        }
        total = write_total_;
    }
    CallbackWrite(ec, static_cast<unsigned int>(total));
}

int IncomingTCPSession::RegisterWrite(std::string* data, const int& length) {
    bool dropped = false;
    bool closed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed = !socket_.is_open();
        if (data == nullptr || closed || phase_ != kAwaitingAnswer) {
            dropped = true;
        } else {
            VRX_LOG(NETWORK_LAYER, LEVEL_D, "Async RegisterWrite Write");
            string_response_ = data;
            StartWrite(data->data(), BoundedLength(length, data->size()));
        }
    }
    if (dropped) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Socket Closed resetting self ref ");
        delete data;
        if (closed) {
            Finish();
        }
    }
    return 0;
}

int IncomingTCPSession::RegisterWrite(char* data, const int& length) {
    bool dropped = false;
    bool closed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed = !socket_.is_open();
        if (data == nullptr || closed || phase_ != kAwaitingAnswer) {
            dropped = true;
        } else {
            VRX_LOG(NETWORK_LAYER, LEVEL_D, "Async RegisterWrite Write");
            binary_response_ = data;
            StartWrite(data, length > 0 ? static_cast<std::size_t>(length) : 0);
        }
    }
    if (dropped) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Socket Closed resetting self ref ");
        free(data);
        if (closed) {
            Finish();
        }
    }
    return 0;
}

int IncomingTCPSession::Write(const std::string& data, const int& length) {
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error_code ec;
        if (!socket_.is_open() || phase_ != kAwaitingAnswer) {
            ec = boost::asio::error::bad_descriptor;
        } else {
            phase_ = kWriting;
            ++deadline_generation_;  // the answer deadline no longer applies
            ec = WriteAll(data.data(), BoundedLength(length, data.size()));
        }
        if (ec) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Write to socket failed! Error: [%s]",
                    ec.message().c_str());
            result = 2004;
        }
    }
    Finish();
    return result;
}

error_code IncomingTCPSession::WriteAll(const char* data, std::size_t length) {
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
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return error_code(sent == 0 ? EPIPE : errno, boost::system::system_category());
        }
        pollfd ready = {fd, POLLOUT, 0};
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

void IncomingTCPSession::CallbackWrite(const error_code& ec, unsigned int /*bytes*/) {
    VRX_LOG(NETWORK_LAYER, LEVEL_A, "CallbackWrite new completed");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delete string_response_;
        string_response_ = nullptr;
        free(binary_response_);
        binary_response_ = nullptr;
        write_next_ = nullptr;
        write_left_ = 0;
        if (!ec && linger_after_write_ && socket_.is_open()) {
            StartLinger();
            return;
        }
    }
    Finish();
}

void IncomingTCPSession::StartLinger() {
    error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    phase_ = kLingering;
    ArmDeadline(kLingerTimeout);
    boost::shared_ptr<IncomingTCPSession> self = shared_from_this();
    socket_.async_read_some(boost::asio::buffer(buffer_.data(), buffer_.size()),
                            [self](const error_code& e, std::size_t) { self->OnDiscard(e); });
}

void IncomingTCPSession::OnDiscard(const error_code& ec) {
    if (ec) {
        Finish();  // the peer closed (or the deadline did)
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket_.is_open()) {
        return;
    }
    boost::shared_ptr<IncomingTCPSession> self = shared_from_this();
    socket_.async_read_some(boost::asio::buffer(buffer_.data(), buffer_.size()),
                            [self](const error_code& e, std::size_t) { self->OnDiscard(e); });
}

void IncomingTCPSession::RefuseAtAccept(const char* answer, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    owner_told_ = true;  // the owner drops it itself
    phase_ = kClosed;
    const int fd = socket_.native_handle();
    // A fresh socket's send buffer takes the few bytes at once; never wait.
    if (::send(fd, answer, length, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "Refusal not sent: %s", std::strerror(errno));
    }
    ::shutdown(fd, SHUT_WR);
    // A request already received would turn the close into a reset that
    // may cost the client the answer; take what is there without waiting
    // (a few buffers' worth: a client that keeps sending is not waited for).
    for (int i = 0; i < kRefusalDrainReads; ++i) {
        if (::recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT) <= 0) {
            break;
        }
    }
    error_code ec;
    socket_.close(ec);
}

void IncomingTCPSession::ShutDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    error_code ec;
    if (handle_ == nullptr) {
        timer_.cancel(ec);  // else its answer deadline still reclaims the handle
    }
    if (!socket_.is_open()) {
        return;
    }
    phase_ = kClosed;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "TCP Socket shutdown error, possibly shutdown already!");
    }
    socket_.close(ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "TCP Socket close error, possibly closed already!");
    }
}

void IncomingTCPSession::Finish() {
    ShutDown();
    NotifyOwner();
}

void IncomingTCPSession::NotifyOwner() {
    if (owner_told_.exchange(true)) {
        return;
    }
    boost::shared_ptr<Notify> owner = owner_.lock();
    if (owner) {
        owner->SessionCompleted(handler_id_);
    }
}

boost::shared_ptr<IncomingTCPSession> IncomingTCPSession::TakeHandle(void* session) {
    boost::shared_ptr<IncomingTCPSession> target;
    if (session == nullptr) {
        return target;
    }
    HandleRegistry& registry = Handles();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.sessions.find(HandleNumber(session));
        if (it == registry.sessions.end()) {
            return target;
        }
        target.swap(it->second);
        registry.sessions.erase(it);
    }
    std::lock_guard<std::mutex> lock(target->mutex_);
    target->handle_ = nullptr;
    return target;
}

boost::shared_ptr<IncomingTCPSession> IncomingTCPSession::FromHandle(void* session) {
    if (session == nullptr) {
        return boost::shared_ptr<IncomingTCPSession>();
    }
    HandleRegistry& registry = Handles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.sessions.find(HandleNumber(session));
    return it != registry.sessions.end() ? it->second : boost::shared_ptr<IncomingTCPSession>();
}

void IncomingTCPSession::ReleaseHandle(void* session) {
    boost::shared_ptr<IncomingTCPSession> target = TakeHandle(session);
    if (target) {
        target->Finish();
    }
}

void IncomingTCPSession::AnswerIfUnanswered(void* session, const char* answer) {
    boost::shared_ptr<IncomingTCPSession> target = TakeHandle(session);
    if (target) {
        target->RegisterWrite(new std::string(answer), static_cast<int>(Length(answer)));
    }
}

std::size_t IncomingTCPSession::LiveHandleCount() {
    HandleRegistry& registry = Handles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.sessions.size();
}

}  // namespace network_layer
}  // namespace vrx_upnp
