#ifndef VRX_NETWORK_LAYER_TCPSERVER_H
#define VRX_NETWORK_LAYER_TCPSERVER_H

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "network_layer/IncomingTCPSession.h"
#include "network_layer/ServerNotify.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace network_layer {

// The device's small HTTP server on one interface address: accepts
// connections and gives each to an IncomingTCPSession (one request, one
// answer, close). Runs on the server manager's TCP service.
//
// At most kMaxSessions connections are served at once, at most
// kMaxSessionsPerClient of them from one client address; a connection
// beyond either bound is accepted, answered 503 without being read, and
// closed, with a log line.
class VRX_API TCPServer : public ServerNotify, public boost::enable_shared_from_this<TCPServer> {
  public:
    static constexpr int kBindTries = 100;
    static constexpr int kListenBacklog = 128;
    // Connections served at once, in total and from one client address.
    static constexpr std::size_t kMaxSessions = 64;
    static constexpr std::size_t kMaxSessionsPerClient = 16;

    TCPServer(const std::string& ip, const std::string& interfaceName,
              boost::asio::io_context& service);
    ~TCPServer() override;

    // Binds `port` or the next free port above it (up to kBindTries ports)
    // and starts accepting; `port` holds the bound port. 0, or 2005 when no
    // port could be bound or listening failed. Must be called on a server
    // held by a boost::shared_ptr.
    int Start(int& port) override;
    // Closes the acceptor and every live session. 0.
    int Stop() override;
    void Reset() override;
    void SessionCompleted(const int& sessionId) override;
    std::string GetIP() override { return ip_; }
    std::string GetInterfaceName() override { return interface_name_; }
    int GetPort() override;

    void handle_accept(const boost::system::error_code& ec);

    // Live sessions, the one waiting for the next connection included.
    std::size_t SessionCount();

  private:
    void AcceptInto(const boost::shared_ptr<IncomingTCPSession>& session);  // mutex_ held
    void AddSession();                                                      // mutex_ held
    // Whether the just accepted `session` is within the bounds; refuses it
    // otherwise.
    bool Admit(const boost::shared_ptr<IncomingTCPSession>& session);  // mutex_ held

    std::list<boost::shared_ptr<IncomingTCPSession>> sessions_;  // guarded by mutex_
    std::recursive_mutex mutex_;  // guards sessions_, acceptor_, retry_timer_ and port_
    boost::asio::io_context& service_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_timer_;
    const std::string ip_;
    const std::string interface_name_;
    int port_;
    int next_session_id_;  // guarded by mutex_
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
