#include "streaming/TCPServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "streaming/StreamingLimits.h"
#include "streaming/StreamingRecords.h"
#include "utils/Log.h"
#include "utils/StringUtils.h"

namespace vrx_upnp {
namespace streaming {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::STREAMING;

TCPServer::TCPServer(const ServerAppCallbacks* callbacks, const std::string& ip,
                     const std::string& interface_name, const int& port,
                     boost::asio::io_context& io, const int& server_id, IoContextPool* pool)
    : io_(io),
      pool_(pool),
      callbacks_(DupServerCallbacks(callbacks)),
      ip_(ip),
      interface_name_(interface_name),
      server_id_(server_id),
      port_(port),
      acceptor_(io),
      retry_timer_(io),
      standby_(pool != nullptr && pool->Standby() != nullptr ? *pool->Standby() : io),
      watch_(pool != nullptr && pool->Standby() != nullptr ? *pool->Standby() : io),
      next_session_id_(server_id + 1) {}

TCPServer::~TCPServer() {
    if (standby_fd_ >= 0) {
        ::close(standby_fd_);
    }
    std::free(callbacks_);
}

int TCPServer::Start(int& port) {
    if (!ValidateServerCallbacks(callbacks_)) {
        return INVALID_CALLBACKS;
    }
    std::unique_lock<std::mutex> lock(accept_mutex_);
    // An ephemeral port is chosen by the kernel; stepping on from 0 would
    // only reach privileged ports.
    const int attempts = port_ == 0 ? 1 : kPortAttempts;
    int candidate = port_;
    for (int attempt = 0; attempt < attempts; ++attempt, ++candidate) {
        if (candidate < 0 || candidate > 65535) {
            VRX_LOG(STREAMING, LEVEL_E, "Port is invalid!");
            return INVALID_ADDRESS;
        }
        boost::system::error_code ec;
        boost::asio::ip::address address = boost::asio::ip::make_address(ip_, ec);
        if (ec) {
            VRX_LOG(STREAMING, LEVEL_E, "Resolver error %s!", ec.message().c_str());
            return SERVER_START_FAILED;
        }
        const boost::asio::ip::tcp::endpoint endpoint(address,
                                                      static_cast<unsigned short>(candidate));
        acceptor_.open(endpoint.protocol(), ec);
        if (ec) {
            VRX_LOG(STREAMING, LEVEL_E, "Acceptor error %s!", ec.message().c_str());
            VRX_LOG(STREAMING, LEVEL_S, "acceptor open error %s: for IP [%s] and port[%d]",
                    ec.message().c_str(), ip_.c_str(), candidate);
            continue;
        }
        acceptor_.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
        if (ec) {
            VRX_LOG(STREAMING, LEVEL_I, "Error in setting reuse address option!");
        }
        acceptor_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
        if (ec) {
            VRX_LOG(STREAMING, LEVEL_I, "Error in setting no deplay option!");
        }
        // Accepted sockets inherit it (Linux): one setsockopt per listener,
        // not per connection.
        nodelay_ = !ec;
        DeferAccept();
        acceptor_.bind(endpoint, ec);
        if (ec) {
            VRX_LOG(STREAMING, LEVEL_E, "Bind error %s!", ec.message().c_str());
            VRX_LOG(STREAMING, LEVEL_S, "acceptor bind error %s: for IP [%s] and port[%d]",
                    ec.message().c_str(), ip_.c_str(), candidate);
        } else {
            acceptor_.listen(kListenBacklog, ec);
            if (ec) {
                VRX_LOG(STREAMING, LEVEL_E, "Error in listening TCP acceptor!");
            }
        }
        if (ec) {
            boost::system::error_code close_ec;
            acceptor_.close(close_ec);
            if (close_ec) {
                VRX_LOG(STREAMING, LEVEL_E, "Error in closing TCP acceptor!");
            }
            continue;
        }
        // Lets handle_accept take queued connections without blocking.
        acceptor_.non_blocking(true, ec);
        port_ = acceptor_.local_endpoint(ec).port();
        port = port_;
        protocol_ = endpoint.protocol();
        waiting_id_ = NextIdLocked();
        // The same listening socket for the standby acceptor: while it
        // takes over, a connection that arrives wakes both acceptors'
        // threads, and the one that takes it first has it.
        const int standby_fd = pool_ != nullptr && pool_->Standby() != nullptr
                                   ? ::fcntl(acceptor_.native_handle(), F_DUPFD_CLOEXEC, 0)
                                   : -1;
        StartAcceptLocked();
        VRX_LOG(STREAMING, LEVEL_I, "TCP Server Started.");
        VRX_LOG(STREAMING, LEVEL_S, "TCP Server Started %s, Port :%d", ip_.c_str(), port_);
        lock.unlock();
        if (standby_fd >= 0) {
            OpenStandby(standby_fd, endpoint.protocol());
        } else if (pool_ != nullptr && pool_->Standby() != nullptr) {
            VRX_LOG(STREAMING, LEVEL_E, "Standby acceptor not opened on server %d", server_id_);
        }
        return STREAMING_SUCCESS;
    }
    return SERVER_START_FAILED;
}

void TCPServer::DeferAccept() {
    // Every client of this server speaks first. The kernel hands a
    // connection over once its first bytes are in, so the session's first
    // read finds the request instead of waiting, and its thread is woken
    // once, not twice. A client that stays silent is still handed over
    // after about this long, and the head time-out applies from then on.
    const int seconds = 1;
    if (::setsockopt(acceptor_.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds,
                     sizeof(seconds)) != 0) {
        VRX_LOG(STREAMING, LEVEL_I, "Error in setting deferred accept option!");
    }
}

void TCPServer::StartAcceptLocked() {
    if (stopped_ || !acceptor_.is_open()) {
        return;
    }
    // Accepted by hand once the listener is readable: accept4 makes the
    // socket non-blocking at once and leaves it unregistered, so that the
    // thread that serves it registers it (no wake of that thread for a
    // socket it does not wait on yet).
    boost::shared_ptr<TCPServer> self = shared_from_this();
    acceptor_.async_wait(
        boost::asio::ip::tcp::acceptor::wait_read,
        [self](const boost::system::error_code& error) { self->handle_accept(error); });
}

void TCPServer::OpenStandby(int fd, const boost::asio::ip::tcp& protocol) {
    std::lock_guard<std::mutex> lock(standby_mutex_);
    if (standby_stopped_) {
        VRX_LOG(STREAMING, LEVEL_E, "Standby acceptor not opened on server %d", server_id_);
        ::close(fd);
        return;
    }
    standby_fd_ = fd;
    standby_protocol_ = protocol;
    standby_open_ = true;
}

bool TCPServer::RegisterStandbyLocked() {
    if (standby_.is_open()) {
        return true;
    }
    if (standby_fd_ < 0) {
        return false;
    }
    boost::system::error_code ec;
    standby_.assign(standby_protocol_, standby_fd_, ec);
    if (ec) {
        // Kept for the next try; its connections wait for the listening thread.
        VRX_LOG(STREAMING, LEVEL_E, "Standby acceptor of server %d not registered: %s", server_id_,
                ec.message().c_str());
        return false;
    }
    standby_fd_ = -1;
    return true;
}

void TCPServer::UnregisterStandbyLocked() {
    // Not while a wait is pending: its aborted completion would come after
    // a later registration's wait and clear standby_waiting_ for it.
    if (!standby_.is_open() || standby_waiting_) {
        return;
    }
    boost::system::error_code ec;
    const int fd = standby_.release(ec);
    if (!ec) {
        standby_fd_ = fd;
    }
}

std::function<void(const boost::system::error_code&)> TCPServer::Weakly(
    void (TCPServer::*member)(const boost::system::error_code&)) {
    // Holds no server: a handler still queued on the standby context when
    // the contexts go must not take the listening context's acceptor down
    // with it.
    boost::weak_ptr<TCPServer> weak = weak_from_this();
    return [weak, member](const boost::system::error_code& error) {
        if (boost::shared_ptr<TCPServer> server = weak.lock()) {
            ((*server).*member)(error);
        }
    };
}

void TCPServer::WatchListening() {
    std::lock_guard<std::mutex> lock(standby_mutex_);
    if (!watching_) {
        ArmWatchLocked();
    }
}

void TCPServer::ArmWatchLocked() {
    if (standby_stopped_ || !standby_open_.load(std::memory_order_relaxed)) {
        return;
    }
    watching_ = true;
    watch_.expires_after(kListeningWatchPeriod);
    watch_.async_wait(Weakly(&TCPServer::OnWatch));
}

void TCPServer::OnWatch(const boost::system::error_code& error) {
    std::lock_guard<std::mutex> lock(standby_mutex_);
    watching_ = false;
    if (error || standby_stopped_) {
        return;
    }
    if (ListeningHeldLocked()) {
        // The last ping has waited a whole period: a callback holds the
        // listening thread.
        if (!standby_waiting_) {
            AcceptOnStandbyLocked();
        }
    } else if (pool_->ListeningLoad().load(std::memory_order_relaxed) > 0) {
        UnregisterStandbyLocked();  // the listening thread is back
        const std::uint64_t ping = ++ping_sent_;
        boost::weak_ptr<TCPServer> weak = weak_from_this();
        boost::asio::post(io_, [weak, ping] {
            if (boost::shared_ptr<TCPServer> server = weak.lock()) {
                server->ping_seen_ = ping;
            }
        });
    } else {
        // The listening thread serves no connection: nothing to watch.
        UnregisterStandbyLocked();
        return;
    }
    ArmWatchLocked();
}

void TCPServer::AcceptOnStandbyLocked() {
    if (!RegisterStandbyLocked()) {
        return;
    }
    Batch batch;
    std::size_t count = 0;
    const boost::system::error_code failure = AcceptBatch(standby_.native_handle(), batch, count);
    {
        std::lock_guard<std::mutex> lock(accept_mutex_);
        for (std::size_t i = 0; i < count; ++i) {
            if (stopped_) {
                ::close(batch[i].fd);
            } else {
                AdmitLocked(batch[i].fd, batch[i].peer, batch[i].peer_length, false);
            }
        }
    }
    if (failure) {
        // Tried again at the next watch.
        VRX_LOG(STREAMING, LEVEL_E, "Accept failed on server %d: %s, retrying", server_id_,
                failure.message().c_str());
        return;
    }
    // Armed on this thread right after the queue was found empty: a
    // connection that comes in between is seen by the wait.
    standby_waiting_ = true;
    standby_.async_wait(boost::asio::ip::tcp::acceptor::wait_read, Weakly(&TCPServer::OnStandby));
}

void TCPServer::OnStandby(const boost::system::error_code& error) {
    std::lock_guard<std::mutex> lock(standby_mutex_);
    standby_waiting_ = false;
    if (error || standby_stopped_) {
        if (error && error != boost::asio::error::operation_aborted) {
            VRX_LOG(STREAMING, LEVEL_E, "Standby acceptor of server %d failed: %s", server_id_,
                    error.message().c_str());
        }
        return;
    }
    // Once the listening thread is back, its own acceptor has woken for
    // this connection too.
    if (ListeningHeldLocked()) {
        AcceptOnStandbyLocked();
    } else {
        UnregisterStandbyLocked();
    }
}

boost::system::error_code TCPServer::AcceptBatch(int listener, Batch& batch, std::size_t& count) {
    count = 0;
    for (std::size_t attempt = 0; attempt < kAcceptBatch; ++attempt) {
        Accepted& a = batch[count];
        a.peer_length = sizeof a.peer;
        a.fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&a.peer), &a.peer_length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (a.fd >= 0) {
            ++count;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR && errno != ECONNABORTED) {
            return boost::system::error_code(errno, boost::system::system_category());
        }
    }
    return boost::system::error_code();
}

void TCPServer::handle_accept(const boost::system::error_code& error) {
    std::unique_lock<std::mutex> lock(accept_mutex_);
    if (stopped_ || !acceptor_.is_open() || error == boost::asio::error::operation_aborted) {
        return;
    }
    // Connections already queued behind the first are taken here as well
    // (the listener does not block): one asynchronous accept per connection
    // makes every connection wait for a round through epoll, and that chain
    // alone caps the rate of short requests.
    // Each accepted session enters the list at once, so that the ids of
    // the next ones skip it, and is started at once: its worker wakes
    // while this thread looks for more.
    Batch batch;
    std::size_t count = 0;
    boost::system::error_code failure = error;
    if (!failure) {
        failure = AcceptBatch(acceptor_.native_handle(), batch, count);
    }
    // A connection that came alone may stay on this thread; when several
    // queued up, this thread hands them all on, so that it is free to take
    // the next ones at once.
    boost::shared_ptr<IncomingSession> here;
    int here_fd = -1;
    for (std::size_t i = 0; i < count; ++i) {
        boost::shared_ptr<IncomingSession> session =
            AdmitLocked(batch[i].fd, batch[i].peer, batch[i].peer_length, count == 1);
        if (session) {
            here = std::move(session);
            here_fd = batch[i].fd;
        }
    }
    if (failure) {
        // Too many open files, no memory for the socket, ...: none of these
        // is the server's end, and retrying at once would spin.
        VRX_LOG(STREAMING, LEVEL_E, "Accept failed on server %d: %s, retrying", server_id_,
                failure.message().c_str());
        boost::shared_ptr<TCPServer> self = shared_from_this();
        retry_timer_.expires_after(kAcceptRetryDelay);
        retry_timer_.async_wait(
            [self](const boost::system::error_code& e) { self->OnRetryTimer(e); });
    } else {
        StartAcceptLocked();
    }
    if (here) {
        // Started right here, once the next accept is pending and the lock
        // is released (its notice and request callbacks run in it): a post
        // would only cost this thread a round through its queue.
        const boost::asio::ip::tcp protocol = protocol_;
        const SessionTimeouts timeouts = timeouts_;
        const bool nodelay = nodelay_;
        lock.unlock();
        // Its callbacks may hold this thread for long: the standby context
        // notices, and accepts meanwhile.
        WatchListening();
        here->Start(protocol, here_fd, timeouts, nodelay);
    }
}

boost::shared_ptr<IncomingSession> TCPServer::AdmitLocked(int fd, const sockaddr_storage& peer,
                                                          socklen_t peer_length, bool alone) {
    boost::asio::ip::tcp::endpoint endpoint;
    if (peer_length <= endpoint.capacity()) {
        std::memcpy(endpoint.data(), &peer, peer_length);
        endpoint.resize(peer_length);
    }
    // Served here while this thread serves no other connection: the
    // request is read, answered and closed on the thread that accepted it.
    // Only with a standby acceptor, which accepts while this thread is
    // busy; and never on the standby context.
    std::atomic<int>* load = pool_ != nullptr ? &pool_->ListeningLoad() : nullptr;
    const bool here = load == nullptr || (alone && standby_open_.load(std::memory_order_relaxed) &&
                                          load->load(std::memory_order_relaxed) == 0);
    // Only this thread enters sessions (accept_mutex_ held), so the next
    // id stays free until its session enters.
    const int id = waiting_id_;
    if (!(here && alone)) {
        sessions_.Insert(id, nullptr);  // held until the session is made
        waiting_id_ = NextIdLocked();
        PostSession(here ? io_ : pool_->Next(), fd, endpoint, id);
        return nullptr;
    }
    boost::shared_ptr<IncomingSession> session;
    try {
        session = boost::make_shared<IncomingSession>(io_, callbacks_, shared_from_this(),
                                                      server_id_, id);
    } catch (const std::exception& e) {
        VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", e.what());
        ::close(fd);
        return nullptr;
    }
    session->Peer() = endpoint;
    if (load != nullptr) {
        session->CountIn(load);
    }
    sessions_.Insert(id, session);
    waiting_id_ = NextIdLocked();
    return session;
}

void TCPServer::PostSession(boost::asio::io_context& io, int fd,
                            const boost::asio::ip::tcp::endpoint& peer, int id) {
    // The handler holds no server: one still queued when the contexts go
    // must not take the server's acceptor down with its own context.
    // Posting runs no callback here.
    boost::weak_ptr<TCPServer> weak = weak_from_this();
    const boost::asio::ip::tcp protocol = protocol_;
    const SessionTimeouts timeouts = timeouts_;
    const bool nodelay = nodelay_;
    boost::asio::io_context* context = &io;
    boost::asio::post(io, [weak, context, fd, peer, id, protocol, timeouts, nodelay] {
        boost::shared_ptr<TCPServer> server = weak.lock();
        if (!server) {
            ::close(fd);
            return;
        }
        server->MakeSession(*context, fd, peer, id, protocol, timeouts, nodelay);
    });
}

void TCPServer::MakeSession(boost::asio::io_context& io, int fd,
                            const boost::asio::ip::tcp::endpoint& peer, int id,
                            const boost::asio::ip::tcp& protocol, const SessionTimeouts& timeouts,
                            bool nodelay) {
    boost::shared_ptr<IncomingSession> session;
    try {
        session =
            boost::make_shared<IncomingSession>(io, callbacks_, shared_from_this(), server_id_, id);
    } catch (const std::exception& e) {
        VRX_LOG(STREAMING, LEVEL_E, "Exception: %s", e.what());
        sessions_.Take(id);
        ::close(fd);
        return;
    }
    session->Peer() = peer;
    if (!sessions_.Fill(id, session)) {
        // The server stopped in the meantime and let the id go.
        ::close(fd);
        return;
    }
    session->Start(protocol, fd, timeouts, nodelay);
}

int TCPServer::NextIdLocked() {
    int id = next_session_id_;
    // Bounded: the table never holds all ids.
    while (sessions_.Contains(id)) {
        id = id == INT_MAX ? 1 : id + 1;
    }
    next_session_id_ = id == INT_MAX ? 1 : id + 1;
    return id;
}

void TCPServer::OnRetryTimer(const boost::system::error_code& error) {
    if (error) {
        return;
    }
    std::lock_guard<std::mutex> lock(accept_mutex_);
    StartAcceptLocked();
}

int TCPServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(accept_mutex_);
        stopped_ = true;
        if (acceptor_.is_open()) {
            boost::system::error_code ec;
            acceptor_.close(ec);
            if (ec) {
                VRX_LOG(STREAMING, LEVEL_E, "Error in closing TCP acceptor!");
            }
        }
        retry_timer_.cancel();
    }
    {
        std::lock_guard<std::mutex> lock(standby_mutex_);
        standby_stopped_ = true;
        standby_open_ = false;
        if (standby_.is_open()) {
            boost::system::error_code ec;
            standby_.close(ec);
        }
        if (standby_fd_ >= 0) {
            ::close(standby_fd_);
            standby_fd_ = -1;
        }
        watch_.cancel();
    }
    for (const boost::shared_ptr<IncomingSession>& session : sessions_.TakeAll()) {
        session->CloseConnection();
    }
    return STREAMING_SUCCESS;
}

bool TCPServer::FindSession(const int& session_id, boost::shared_ptr<IncomingSession>& session) {
    return sessions_.Find(session_id, session);
}

int TCPServer::SendResponse(const int& session_id, const ResHeaderInfo*& header, const bool& last) {
    boost::shared_ptr<IncomingSession> session;
    if (!FindSession(session_id, session)) {
        VRX_LOG(STREAMING, LEVEL_S, "session not found with id %d", session_id);
        return SESSION_NOT_FOUND;
    }
    return session->RegisterWrite(header, last);
}

int TCPServer::SendPayload(const int& session_id, void* data, const unsigned int& length,
                           const bool& last) {
    boost::shared_ptr<IncomingSession> session;
    if (!FindSession(session_id, session)) {
        VRX_LOG(STREAMING, LEVEL_S, "session not found with id %d", session_id);
        return SESSION_NOT_FOUND;
    }
    return session->RegisterWrite(data, length, last);
}

void TCPServer::SessionCompleted(const int& session_id) {
    boost::shared_ptr<IncomingSession> session = sessions_.Take(session_id);
    if (!session) {
        if (sessions_.Empty()) {
            VRX_LOG(STREAMING, LEVEL_E, "incoming_session_list_ is empty!");
        } else {
            VRX_LOG(STREAMING, LEVEL_S, "session not found with id %d", session_id);
        }
        return;
    }
    session->CloseConnection();
}

int TCPServer::GetAllConnectedDeviceInfo(stRunningSession** list) {
    if (list == nullptr) {
        return 1;
    }
    stRunningSession** tail = list;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    for (const boost::shared_ptr<IncomingSession>& session : sessions_.List()) {
        std::string ip;
        if (session->GetConnectedDeviceInfo(ip) != 0 || ip.empty()) {
            continue;
        }
        stRunningSession* node =
            static_cast<stRunningSession*>(std::malloc(sizeof(stRunningSession)));
        char* copy = node != nullptr ? utils::StringUtils::GetValue(ip) : nullptr;
        if (copy == nullptr) {
            std::free(node);
            FreeRunningSession(*list);
            *list = nullptr;
            return 1;
        }
        node->client_ip = copy;
        node->direction = 0;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    return 0;
}

void TCPServer::SetSessionTimeouts(const SessionTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(accept_mutex_);
    timeouts_ = timeouts;
}

void TCPServer::SetNextSessionId(int id) {
    std::lock_guard<std::mutex> lock(accept_mutex_);
    next_session_id_ = id < 1 ? 1 : id;
}

}  // namespace streaming
}  // namespace vrx_upnp
