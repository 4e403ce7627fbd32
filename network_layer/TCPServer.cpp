#include "network_layer/TCPServer.h"

#include <iterator>
#include <mutex>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "network_layer/FaultResponses.h"

#include "network_layer/NetworkLimits.h"
#include "utils/Log.h"

namespace vrx_upnp {
namespace network_layer {

using boost::asio::ip::tcp;
using boost::system::error_code;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::NETWORK_LAYER;

TCPServer::TCPServer(const std::string& ip, const std::string& interfaceName,
                     boost::asio::io_context& service)
    : service_(service),
      acceptor_(service),
      retry_timer_(service),
      ip_(ip),
      interface_name_(interfaceName),
      port_(0),
      next_session_id_(0) {}

TCPServer::~TCPServer() {
    // No accept or retry handler can be pending here, since each holds a shared pointer to the
    // server. The error_code overload keeps close from throwing out of the destructor.
    error_code ec;
    acceptor_.close(ec);
}

int TCPServer::GetPort() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return port_;
}

int TCPServer::Start(int& port) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (int attempt = 0; attempt < kBindTries; ++attempt) {
        error_code ec;
        boost::asio::ip::address address = boost::asio::ip::make_address(ip_, ec);
        if (ec) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Accept Error : %s!", ec.message().c_str());
            VRX_LOG(NETWORK_LAYER, LEVEL_S, "IP : %s and Port: %d", ip_.c_str(), port);
            ++port;
            acceptor_.close(ec);
            continue;
        }
        if (port < 0 || port > 65535) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "port is invalid!");
            return 2005;
        }
        tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        if (!acceptor_.is_open()) {
            acceptor_.open(endpoint.protocol(), ec);
            if (ec) {
                VRX_LOG(NETWORK_LAYER, LEVEL_E, "Accept Error : %s!", ec.message().c_str());
                VRX_LOG(NETWORK_LAYER, LEVEL_S, "Accept Error : %s IP : %s and Port: %d",
                        ec.message().c_str(), ip_.c_str(), port);
                ++port;
                acceptor_.close(ec);
                continue;
            }
        }
        acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) {
            acceptor_.bind(endpoint, ec);
        }
        if (ec) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Bind Error : %s!", ec.message().c_str());
            VRX_LOG(NETWORK_LAYER, LEVEL_S, "Bind Error : %s IP : %s and Port: %d",
                    ec.message().c_str(), ip_.c_str(), port);
            ++port;
            acceptor_.close(ec);
            continue;
        }
        if (port == 0) {
            port = acceptor_.local_endpoint(ec).port();  // the system's choice
        }
        port_ = port;
        acceptor_.listen(kListenBacklog, ec);
        if (ec) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Socket listen Failed!!!");
            acceptor_.close(ec);
            return 2005;
        }
        AddSession();
        VRX_LOG(NETWORK_LAYER, LEVEL_S, "TCPServer Started: %s:%d", ip_.c_str(), port_);
        return 0;
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_E, "Accept Failed!!!");
    return 2005;
}

void TCPServer::AddSession() {
    boost::shared_ptr<IncomingTCPSession> session(
        new IncomingTCPSession(service_, shared_from_this(), next_session_id_++));
    sessions_.push_back(session);
    AcceptInto(session);
}

void TCPServer::AcceptInto(const boost::shared_ptr<IncomingTCPSession>& session) {
    boost::shared_ptr<TCPServer> self = shared_from_this();
    // Asio fills the socket on the I/O thread before the handler runs, so
    // nobody else may touch it meanwhile; the handler keeps it alive.
    acceptor_.async_accept(session->socket(),
                           [self, session](const error_code& ec) { self->handle_accept(ec); });
}

void TCPServer::handle_accept(const error_code& ec) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (sessions_.empty()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Incoming sessions cleared. returning handle_accept");
        return;
    }
    boost::shared_ptr<IncomingTCPSession> session = sessions_.back();
    if (!ec) {
        if (Admit(session)) {
            session->RegisterRead();
        }
        AddSession();
        return;
    }
    if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor ||
        !acceptor_.is_open()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "[TCPServer::handle_accept] Acceptor closed [%s]",
                ec.message().c_str());
        return;
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_E, "[TCPServer::handle_accept] Accept Error [%s]",
            ec.message().c_str());
    // Accepting again at once would spin while the cause (say, no file
    // descriptors left) persists.
    boost::shared_ptr<TCPServer> self = shared_from_this();
    retry_timer_.expires_after(kAcceptRetryDelay);
    retry_timer_.async_wait([self, session](const error_code& wait_ec) {
        std::lock_guard<std::recursive_mutex> retry_lock(self->mutex_);
        if (wait_ec || !self->acceptor_.is_open() || self->sessions_.empty() ||
            self->sessions_.back() != session) {
            return;
        }
        error_code close_ec;
        session->socket().close(close_ec);  // a failed accept may leave it open
        self->AcceptInto(session);
    });
}

bool TCPServer::Admit(const boost::shared_ptr<IncomingTCPSession>& session) {
    error_code ec;
    const tcp::endpoint remote = session->socket().remote_endpoint(ec);
    const std::string client = ec ? std::string() : remote.address().to_string();
    session->SetClientAddress(client);
    // The accepted session is the last one listed and not counted.
    const std::size_t live = sessions_.size() - 1;
    std::size_t from_client = 0;
    for (auto it = sessions_.begin(); std::next(it) != sessions_.end(); ++it) {
        if ((*it)->ClientAddress() == client) {
            ++from_client;
        }
    }
    if (live < kMaxSessions && from_client < kMaxSessionsPerClient) {
        return true;
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_E,
            "Session limit reached (%zu in total, %zu from %s), refusing connection", live,
            from_client, client.c_str());
    sessions_.pop_back();
    session->RefuseAtAccept(kOverloadedResponse, sizeof(kOverloadedResponse) - 1);
    return false;
}

int TCPServer::Stop() {
    std::list<boost::shared_ptr<IncomingTCPSession>> sessions;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        error_code ec;
        acceptor_.close(ec);
        if (ec) {
            VRX_LOG(NETWORK_LAYER, LEVEL_E, "Error in closing TCP acceptor!");
        }
        retry_timer_.cancel(ec);
        // With sessions 3, 4 and 5 listed and 5 waiting, 3 and 4 are shut down below and 5 is
        // merely released. A second Stop finds the list empty.
        sessions.swap(sessions_);
    }
    // Outside the lock: a session telling us it ended takes it too. The last
    // one is left to its accept, which the closed acceptor ends; a connection
    // accepted just before closes with the session.
    if (!sessions.empty()) {
        sessions.pop_back();
    }
    for (auto& session : sessions) {
        session->ShutDown();
    }
    return 0;
}

// Only logs: no member points back to the server, and the pointers held by pending handlers go as
// those handlers finish.
void TCPServer::Reset() {
    VRX_LOG(NETWORK_LAYER, LEVEL_E, "[TCPServer::Reset] ref reset");
}

void TCPServer::SessionCompleted(const int& sessionId) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if ((*it)->get_handler_id_() == sessionId) {
            sessions_.erase(it);
            return;
        }
    }
}

// Right after a successful Start this is 1 with no client connected; after Stop it is 0.
std::size_t TCPServer::SessionCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sessions_.size();
}

}  // namespace network_layer
}  // namespace vrx_upnp
