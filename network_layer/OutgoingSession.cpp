#include "network_layer/OutgoingSession.h"

#include <exception>
#include <list>
#include <mutex>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "network_layer/CallBackHandler.h"
#include "network_layer/FaultResponses.h"
#include "network_layer/IpInfo.h"
#include "network_layer/NetworkLayerApi.h"
#include "network_layer/NetworkLimits.h"
#include "network_layer/ServerManager.h"
#include "utils/HTTPParser.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace network_layer {

using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using boost::system::error_code;
using utils::HTTPInfo;
using utils::HTTPParser;
using vrx_utils::log::LEVEL_A;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::NETWORK_LAYER;

// std::mutex is not recursive. stop() locks it, so a holder must not call stop(), nor __Complete()
// or __Abandon(), whose call to the owner could lead back into this session. __StartConnect and
// __DoRead work the other way round: their callers must already hold the lock.
typedef std::lock_guard<std::mutex> SessionLock;

namespace {
constexpr char kHeadEnd[] = "\r\n\r\n";
}  // namespace

std::atomic<long long> OutgoingSession::request_timeout_ms_{kOutgoingRequestTimeout.count()};
std::atomic<long long> OutgoingSession::sync_timeout_ms_{kSyncRequestTimeout.count()};

void OutgoingSession::SetRequestTimeout(std::chrono::milliseconds timeout) {
    request_timeout_ms_ = timeout.count() > 0 ? timeout.count() : kOutgoingRequestTimeout.count();
}

void OutgoingSession::SetSyncRequestTimeout(std::chrono::milliseconds timeout) {
    sync_timeout_ms_ = timeout.count() > 0 ? timeout.count() : kSyncRequestTimeout.count();
}

void OutgoingSession::SetCompletion(Completion done, std::chrono::milliseconds connectLimit,
                                    std::chrono::milliseconds requestLimit) {
    SessionLock lock(mutex_);
    done_ = std::move(done);
    has_completion_ = static_cast<bool>(done_);
    connect_limit_ = connectLimit;
    request_limit_ = requestLimit;
}

// The session holds only a reference to `service`, which must outlive it; the handlers run on
// whichever threads run that loop.
OutgoingSession::OutgoingSession(boost::asio::io_context& service, Notify* owner,
                                 const utils::Protocol& protocol)
    : service_(service),
      socket_(service),
      deadline_(service),
      owner_(owner),
      protocol_(protocol),
      handler_id_(0),
      response_(new HTTPInfo()),
      response_bytes_(0),
      reachable_(false),
      stopped_(false),
      next_endpoint_(0) {
    buffer_.fill(0);
}

// Builds a session that owns its loop. private_service_ has to be initialised before service_,
// which refers to it, and socket_ and deadline_ are in turn built on service_.
OutgoingSession::OutgoingSession(PrivateTag, Notify* owner)
    : private_service_(new boost::asio::io_context()),
      service_(*private_service_),
      socket_(service_),
      deadline_(service_),
      owner_(owner),
      protocol_(utils::TCP),
      handler_id_(0),
      response_(new HTTPInfo()),
      response_bytes_(0),
      reachable_(false),
      stopped_(false),
      next_endpoint_(0) {
    buffer_.fill(0);
}

// The resulting session is the kind SyncRequest and SendAndRecv accept, since both refuse to run
// without a private loop.
boost::shared_ptr<OutgoingSession> OutgoingSession::CreateBlocking(Notify* owner) {
    return boost::shared_ptr<OutgoingSession>(new OutgoingSession(PrivateTag(), owner));
}

// Needs no lock: pending asynchronous handlers hold a shared pointer to the session, so none can
// be outstanding here. The error_code overload keeps close from throwing out of the destructor.
OutgoingSession::~OutgoingSession() {
    error_code ec;
    socket_.close(ec);
}

// UDP sends use a socket local to Connect, so the TCP socket_ is of no use once UDP is chosen and
// is closed if open.
void OutgoingSession::SetProtocol(const utils::Protocol& protocol) {
    protocol_ = protocol;
    if (protocol == utils::UDP) {
        SessionLock lock(mutex_);
        if (socket_.is_open()) {
            error_code ec;
            socket_.close(ec);
            if (ec) {
                VRX_LOG(NETWORK_LAYER, LEVEL_E, "Error in closing TCP socket!");
            }
        }
    }
}

// False until a probe started by InitiateConnection has connected. A later stop() does not turn it
// back to false.
bool OutgoingSession::IsRemoteAddressValid() {
    SessionLock lock(mutex_);
    return reachable_;
}

// For TCP a 0 means only that the request is under way; its outcome arrives through the listener
// and the owner. For UDP the datagram has been handed to the system by the time 0 is returned, and
// neither listener nor owner is called.
int OutgoingSession::Connect(const std::string& localIp, const std::string& remoteIp,
                             const int& port, const std::string& data) {
    if (protocol_ == utils::TCP) {
        // The asynchronous write refers to this memory until it finishes, long after the caller's
        // `data` may be gone, so the request is copied into the session.
        request_buffer_.assign(data.begin(), data.end());
        return TCPConnect(remoteIp, port);
    }
    error_code ec;
    boost::asio::ip::address remote = boost::asio::ip::make_address(remoteIp, ec);
    // The socket below is opened for IPv4, so an IPv6 address is refused here along with malformed
    // text and ports outside 0 to 65535. Host names are refused too, as nothing is resolved for
    // UDP.
    if (ec || !remote.is_v4() || port < 0 || port > 65535) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid remote ip");
        return 2000;
    }
    udp::socket socket(service_);
    socket.open(udp::v4(), ec);
    if (!ec) {
        // Must be set before the bind in UDPBind, or binding to a port the UDP server already
        // holds would fail.
        socket.set_option(udp::socket::reuse_address(true), ec);
    }
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_S, "setsockopt failed for session id %d", handler_id_);
        return 2000;
    }
    // With kTemplateIp as source the socket stays unbound, and the system picks both the source
    // address and port.
    if (localIp != kTemplateIp) {
        if (UDPBind(socket, localIp) != 0) {
            VRX_LOG(NETWORK_LAYER, LEVEL_S, "UDPBind failed for session id %d", handler_id_);
            return 2000;
        }
        error_code local_ec;
        boost::asio::ip::address local = boost::asio::ip::make_address(localIp, local_ec);
        if (remote.is_multicast() && !local_ec && local.is_v4()) {
            // Leave on the interface of the source address, not by route.
            socket.set_option(boost::asio::ip::multicast::outbound_interface(local.to_v4()),
                              local_ec);
        }
    }
    socket.send_to(boost::asio::buffer(data),
                   udp::endpoint(remote, static_cast<unsigned short>(port)), 0, ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_S, "send_to failed for session id %d", handler_id_);
        return 2000;
    }
    socket.close(ec);
    // The datagram has already left, so a failed close is logged but does not change the result.
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_S, "close failed for session id %d", handler_id_);
    }
    return 0;
}

// Binds to the server's port when `localIp` has a UDP server record, otherwise to the first free
// port from kFirstSourcePort to kLastSourcePort. A failed bind to the server's port gives 2000
// without trying the range.
int OutgoingSession::UDPBind(udp::socket& socket, const std::string& localIp) {
    std::list<boost::shared_ptr<IpInfo>> records;
    ServerManager* servers = ServerManager::PeekInstance();
    // Without a server manager or records the list is emptied, which leads straight to the port
    // range.
    if (servers == nullptr || servers->GetConfiguredUdpPorts(records) != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "GetConfiguredUdpPorts failed!");
        records.clear();
    }
    error_code ec;
    boost::asio::ip::address local = boost::asio::ip::make_address(localIp, ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Exception: %s", ec.message().c_str());
        return 2000;
    }
    for (const auto& record : records) {
        if (record->ip == localIp) {
            // Address reuse lets the datagram leave from the server's port.
            socket.bind(udp::endpoint(local, static_cast<unsigned short>(record->port)), ec);
            if (ec) {
                VRX_LOG(NETWORK_LAYER, LEVEL_E, "Exception: %s", ec.message().c_str());
                return 2000;
            }
            return 0;
        }
    }
    for (int port = kFirstSourcePort; port <= kLastSourcePort; ++port) {
        socket.bind(udp::endpoint(local, static_cast<unsigned short>(port)), ec);
        if (!ec) {
            return 0;
        }
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "Warning: %s", ec.message().c_str());
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_E,
            "Warning sending multicast in WiFiDirect network may be failed");
    // With the whole range taken the socket is left unbound and 0 is returned, so Connect still
    // sends and the system assigns the source port.
    return 0;
}

int OutgoingSession::Resolve(const std::string& ip, const int& port) {
    // Only the strict form: getaddrinfo would read "010.1.1.1" as octal or
    // "10.1" as 10.0.0.1, and connect somewhere the caller never checked.
    boost::asio::ip::address_v4 address;
    if (!ParseDottedQuad(ip, address)) {
        endpoints_.clear();
        next_endpoint_ = 0;
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid remote ip");
        return 2000;
    }
    return SetEndpoint(address, port);
}

int OutgoingSession::SetEndpoint(const boost::asio::ip::address_v4& ip, const int& port) {
    endpoints_.clear();
    next_endpoint_ = 0;
    if (port < 0 || port > 65535) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "port number is not valid");
        return 2000;
    }
    endpoints_.emplace_back(ip, static_cast<unsigned short>(port));
    return 0;
}

int OutgoingSession::TCPConnect(const std::string& ip, const int& port) {
    response_->SetClientPort(port);
    if (Resolve(ip, port) != 0) {
        stop();
        return 2000;
    }
    return StartRequest();
}

int OutgoingSession::ConnectTo(const boost::asio::ip::address_v4& ip, const int& port,
                               const std::string& data) {
    request_buffer_.assign(data.begin(), data.end());
    response_->SetClientPort(port);
    if (SetEndpoint(ip, port) != 0) {
        stop();
        return 2000;
    }
    return StartRequest();
}

int OutgoingSession::StartRequest() {
    SessionLock lock(mutex_);
    if (!stopped_) {
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::milliseconds total =
            request_limit_.count() > 0 ? request_limit_
                                       : std::chrono::milliseconds(request_timeout_ms_.load());
        request_deadline_ = now + total;
        ArmDeadline(connect_limit_.count() > 0 ? std::min(now + connect_limit_, request_deadline_)
                                               : request_deadline_);
    }
    StartConnect(false);
    return 0;
}

void OutgoingSession::ArmDeadline(std::chrono::steady_clock::time_point at) {
    const unsigned int phase = ++deadline_phase_;
    boost::weak_ptr<OutgoingSession> weak = shared_from_this();
    deadline_.expires_at(at);
    deadline_.async_wait([weak, phase](const error_code& ec) {
        boost::shared_ptr<OutgoingSession> self = weak.lock();
        if (ec || !self) {
            return;
        }
        {
            // Re-armed after this expiry was queued: not ours to act on.
            SessionLock lock(self->mutex_);
            if (phase != self->deadline_phase_) {
                return;
            }
        }
        VRX_LOG(NETWORK_LAYER, LEVEL_E,
                self->private_service_ ? "sync request timed out!" : "tcp request timed out!");
        self->stop();
    });
}

int OutgoingSession::InitiateConnection(const std::string& ip, const int& port) {
    if (Resolve(ip, port) != 0) {
        stop();
        return 2000;
    }
    SessionLock lock(mutex_);
    StartConnect(true);
    return 0;
}

void OutgoingSession::StartConnect(bool probe) {
    boost::shared_ptr<OutgoingSession> self = shared_from_this();
    if (stopped_ || next_endpoint_ >= endpoints_.size()) {
        // A connect on a closed socket would reopen it; end as aborted.
        boost::asio::post(service_, [self, probe] {
            error_code aborted = boost::asio::error::operation_aborted;
            probe ? self->connect_callback(aborted) : self->handle_connect(aborted);
        });
        return;
    }
    const tcp::endpoint endpoint = endpoints_[next_endpoint_++];
    socket_.async_connect(endpoint, [self, probe](const error_code& ec) {
        probe ? self->connect_callback(ec) : self->handle_connect(ec);
    });
}

void OutgoingSession::handle_connect(const error_code& ec) {
    try {
        {
            SessionLock lock(mutex_);
            if (!ec && !stopped_) {
                error_code option_ec;
                socket_.set_option(tcp::no_delay(true), option_ec);
                if (option_ec) {
                    VRX_LOG(NETWORK_LAYER, LEVEL_E,
                            "socket set_option failed for tcp::no_delay, [%s]!",
                            option_ec.message().c_str());
                }
                tcp::endpoint remote = socket_.remote_endpoint(option_ec);
                if (!option_ec) {
                    response_->SetClientIpAddress(remote.address().to_string());
                }
                if (connect_limit_.count() > 0) {
                    ArmDeadline(request_deadline_);  // connected: the rest of the request
                }
                boost::shared_ptr<OutgoingSession> self = shared_from_this();
                boost::asio::async_write(socket_, boost::asio::buffer(request_buffer_),
                                         [self](const error_code& write_ec, std::size_t) {
                                             self->CallbackWrite(write_ec);
                                         });
                return;
            }
            if (ec && !stopped_ && next_endpoint_ < endpoints_.size()) {
                error_code close_ec;
                socket_.close(close_ec);
                if (close_ec) {
                    VRX_LOG(NETWORK_LAYER, LEVEL_E, "Error TCP close socket failed!");
                }
                StartConnect(false);
                return;
            }
        }
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "handle_connect exception: %s",
                ec ? ec.message().c_str() : "stopped");
    } catch (const std::exception& e) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Exception in handle_connect: %s", e.what());
    } catch (...) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Unknown Exception in handle_connect");
    }
    Abandon(2000);
}

void OutgoingSession::connect_callback(const error_code& ec) {
    SessionLock lock(mutex_);
    if (!ec) {
        reachable_ = !stopped_;
        return;
    }
    if (!stopped_ && next_endpoint_ < endpoints_.size()) {
        error_code close_ec;
        socket_.close(close_ec);
        if (close_ec) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Error TCP close socket failed!");
        }
        StartConnect(true);
        return;
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_E, "connect_callback: %s", ec.message().c_str());
}

void OutgoingSession::CallbackWrite(const error_code& ec) {
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Exception: %s", ec.message().c_str());
        Abandon(2004);
        return;
    }
    SessionLock lock(mutex_);
    error_code local_ec;
    tcp::endpoint local = socket_.local_endpoint(local_ec);
    if (!local_ec) {
        response_->SetMyIpAddress(local.address().to_string());
    }
    DoRead();
}

void OutgoingSession::DoRead() {
    boost::shared_ptr<OutgoingSession> self = shared_from_this();
    if (stopped_) {
        boost::asio::post(service_,
                          [self] { self->CallbackRead(boost::asio::error::operation_aborted, 0); });
        return;
    }
    socket_.async_read_some(
        boost::asio::buffer(buffer_),
        [self](const error_code& ec, std::size_t bytes) { self->CallbackRead(ec, bytes); });
}

void OutgoingSession::ResetResponse() {
    int port = 0;
    response_->GetClientPort(port);
    response_->CleanInfo();
    response_->SetClientPort(port);
    head_bytes_.clear();
    response_bytes_ = 0;
}

bool OutgoingSession::Consume(const char* data, std::size_t bytes, bool* complete) {
    *complete = false;
    std::string rest;
    while (bytes > 0) {
        if (response_->GetStatus() < utils::STAGE_HEAD_COMPLETE) {
            head_bytes_.append(data, bytes);
            if (head_bytes_.size() > kMaxResponseHeadBytes + bytes) {
                return false;
            }
        }
        int result =
            HTTPParser::Parse(const_cast<char*>(data), static_cast<unsigned int>(bytes), response_);
        if (result != utils::kParseOk || response_->GetState() == utils::STATE_ERROR) {
            return false;
        }
        response_->SetParsingStatus(utils::PARSING_CONTINUE);
        response_bytes_ += bytes;
        if (response_bytes_ > kMaxResponseBytes) {
            return false;
        }
        if (response_->GetStatus() < utils::STAGE_HEAD_COMPLETE) {
            return true;  // head continues in the next read
        }
        const unsigned int code = response_->GetStatusCode();
        if (code >= 100 && code <= 199) {
            // An interim response: drop it and go on with what follows its
            // head in the same read.
            std::string::size_type end = head_bytes_.find(kHeadEnd);
            end = end == std::string::npos ? head_bytes_.size() : end + sizeof(kHeadEnd) - 1;
            rest = head_bytes_.substr(end);
            ResetResponse();
            data = rest.data();
            bytes = rest.size();
            continue;
        }
        head_bytes_.clear();
        *complete = response_->GetState() == utils::STATE_COMPLETE;
        return true;
    }
    return true;
}

void OutgoingSession::CallbackRead(const error_code& ec, std::size_t bytes) {
    if (!ec && bytes > 0) {
        bool complete = false;
        if (!Consume(buffer_.data(), bytes, &complete)) {
            std::string start_line;
            response_->GetStartLine(start_line);
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "PARSER FAILURE for data %.*s and start line is \"%s\"",
                    static_cast<int>(bytes), buffer_.data(), start_line.c_str());
            Abandon(2009);
            return;
        }
        if (complete) {
            Deliver();
            Complete();
            return;
        }
        SessionLock lock(mutex_);
        buffer_.fill(0);
        DoRead();
        return;
    }
    bool stopped = false;
    {
        SessionLock lock(mutex_);
        stopped = stopped_;
    }
    // Our own shutdown (a stop or the time limit) can end the read like the
    // peer's close; that is no response delimited by the connection's end.
    if (has_completion_) {
        // A response delimited by the connection's end counts once its head
        // came; a close or failure before that is no answer.
        Finish(ec == boost::asio::error::eof && !stopped ? EndOfStreamResult() : 2004);
        Complete();
        return;
    }
    if (ec == boost::asio::error::eof && !stopped) {
        if (bytes == 0) {
            VRX_LOG(NETWORK_LAYER, LEVEL_I,
                    "Bytes Read is Equal to 0 and End of File Error Recieved");
            Deliver();  // a response delimited by the connection's end
        } else {
            VRX_LOG(NETWORK_LAYER, LEVEL_E,
                    "Bytes Read is Greater than 0 and End of File Error Recieved");
        }
        Complete();
        return;
    }
    // The listener sees a network failure as a 500 response.
    ResetResponse();
    VRX_LOG(NETWORK_LAYER, LEVEL_I, "CallbackRead: %s", ec.message().c_str());
    int result = HTTPParser::Parse(const_cast<char*>(kNetworkFailureResponse),
                                   static_cast<unsigned int>(sizeof(kNetworkFailureResponse) - 1),
                                   response_);
    if (result == utils::kParseOk && response_->GetState() == utils::STATE_COMPLETE) {
        Deliver();
    }
    Complete();
}

int OutgoingSession::EndOfStreamResult() {
    return response_->GetStatus() >= utils::STAGE_HEAD_COMPLETE ? 0 : 2004;
}

void OutgoingSession::Finish(int result) {
    Completion done;
    {
        SessionLock lock(mutex_);
        done.swap(done_);
        if (done) {
            // The exchange is over: release the descriptor before the
            // completion starts the next request, so that a caller bounding
            // its requests at once also bounds its descriptors.
            error_code ignored;
            socket_.close(ignored);
        }
    }
    if (done) {
        try {
            done(result, result == 0 ? response_ : boost::shared_ptr<HTTPInfo>());
        } catch (...) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "request completion threw");
        }
    }
}

void OutgoingSession::Deliver() {
    if (has_completion_) {
        Finish(0);
        return;
    }
    CallBackHandler* handler = CallBackHandler::PeekInstance();
    if (handler == nullptr || handler->InvokeResponseHandler(handler_id_, response_) != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_D, "Invocation of Response Handler failed.");
    }
}

void OutgoingSession::Abandon(int result) {
    Finish(result);
    // No response will come: the registration would otherwise stay forever.
    CallBackHandler* handler = CallBackHandler::PeekInstance();
    if (!has_completion_ && handler != nullptr && handler_id_ > 0) {
        handler->UnRegisterResponseListener(handler_id_);
    }
    Complete();
}

void OutgoingSession::Complete() {
    if (owner_ != nullptr) {
        owner_->SessionCompleted(handler_id_);
    }
}

// Ends the session from any thread and may be repeated. It only aborts: pending operations still
// run their handlers with an error, and those notify the owner. stopped_ is set before the open
// check so that a session with no socket yet is stopped as well.
void OutgoingSession::stop() {
    SessionLock lock(mutex_);
    stopped_ = true;
    error_code timer_ec;
    deadline_.cancel(timer_ec);
    if (!socket_.is_open()) {
        return;
    }
    error_code ec;
    // A linger time of zero makes close discard unsent data and reset the connection instead of
    // leaving it in TIME_WAIT.
    socket_.set_option(boost::asio::socket_base::linger(true, 0), ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "socket set_option failed for linger, [%s]!",
                ec.message().c_str());
    }
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    // Fails routinely when the socket is open but not connected, for example during a connect, so
    // the close goes ahead regardless.
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "TCP Socket shutdown error, possibly shutdown already!");
    }
    socket_.close(ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "TCP Socket close error, possibly closed already!");
    }
}

void OutgoingSession::reset() {
    stop();
    // The manager's threads are gone: no handler of ours will report.
    Finish(2004);
}

// `session` must point to an OutgoingSession that is still alive, as no reference is held for it.
// Closing the socket aborts the operation the blocked thread waits for, which wakes it.
void OutgoingSession::OnSyncRequestTimeOut(int /*timerId*/, void* session) {
    VRX_LOG(NETWORK_LAYER, LEVEL_E, "sync request timed out!");
    static_cast<OutgoingSession*>(session)->stop();
}

void OutgoingSession::RunUntil(const bool& done) {
    private_service_->restart();
    while (!done) {
        if (private_service_->run_one() == 0) {
            break;
        }
    }
}

int OutgoingSession::SyncRequest(const std::string& ip, const int& port, const std::string& data,
                                 boost::shared_ptr<HTTPInfo>& response) {
    if (!private_service_) {
        return 2000;  // blocking needs a loop of its own
    }
    if (port < 0 || port > 65535) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid port number");
        return 2000;
    }
    if (Resolve(ip, port) != 0) {
        return 2000;
    }
    {
        SessionLock lock(mutex_);
        ArmDeadline(std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(sync_timeout_ms_.load()));
    }
    const int result = SyncExchange(data, response);
    {
        SessionLock lock(mutex_);
        ++deadline_phase_;
        error_code ignored;
        deadline_.cancel(ignored);
    }
    return result;
}

int OutgoingSession::SyncExchange(const std::string& data, boost::shared_ptr<HTTPInfo>& response) {
    bool connected = false;
    for (const tcp::endpoint& endpoint : endpoints_) {
        bool done = false;
        error_code result;
        {
            SessionLock lock(mutex_);
            if (stopped_) {
                break;
            }
            if (socket_.is_open()) {
                VRX_LOG(NETWORK_LAYER, LEVEL_A, "asio closing already opened socket.");
                error_code ignored;
                socket_.close(ignored);
            }
            socket_.async_connect(endpoint, [&](const error_code& ec) {
                result = ec;
                done = true;
            });
        }
        RunUntil(done);
        if (done && !result) {
            VRX_LOG(NETWORK_LAYER, LEVEL_A, "asio connect success");
            connected = true;
            break;
        }
    }
    if (!connected) {
        VRX_LOG(NETWORK_LAYER, LEVEL_I, "network layer connect failed.");
        return 2000;
    }
    return SendAndRecv(data, response);
}

int OutgoingSession::SendAndRecv(const std::string& data, boost::shared_ptr<HTTPInfo>& response) {
    if (!private_service_) {
        return 2004;
    }
    bool done = false;
    error_code result;
    {
        SessionLock lock(mutex_);
        if (stopped_) {
            return 2004;
        }
        boost::asio::async_write(socket_, boost::asio::buffer(data),
                                 [&](const error_code& ec, std::size_t) {
                                     result = ec;
                                     done = true;
                                 });
    }
    RunUntil(done);
    if (!done || result) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Exception:%s",
                result ? result.message().c_str() : "stopped");
        return 2004;
    }
    bool complete = false;
    while (!complete) {
        done = false;
        std::size_t bytes = 0;
        {
            SessionLock lock(mutex_);
            if (stopped_) {
                result = boost::asio::error::operation_aborted;
                break;
            }
            socket_.async_read_some(boost::asio::buffer(buffer_),
                                    [&](const error_code& ec, std::size_t n) {
                                        result = ec;
                                        bytes = n;
                                        done = true;
                                    });
        }
        RunUntil(done);
        if (!done) {
            result = boost::asio::error::operation_aborted;
            break;
        }
        if (bytes > 0 && (!result || result == boost::asio::error::eof)) {
            if (!Consume(buffer_.data(), bytes, &complete)) {
                VRX_LOG(NETWORK_LAYER, LEVEL_E, "HTTP Parsing failed");
                return 2009;
            }
        }
        if (result) {
            break;
        }
    }
    {
        // A stop (the time-out) ends the wait with whatever came so far.
        SessionLock lock(mutex_);
        if (stopped_ && !complete) {
            result = boost::asio::error::operation_aborted;
        }
    }
    // A peer that closes before its answer's head has not answered.
    if ((result && result != boost::asio::error::eof) || EndOfStreamResult() != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Failed to read sync tcp response");
        return 2004;
    }
    response = response_;
    return 0;
}

}  // namespace network_layer
}  // namespace vrx_upnp
