#ifndef VRX_STREAMING_TCPSERVER_H
#define VRX_STREAMING_TCPSERVER_H

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "streaming/IncomingSession.h"
#include "streaming/IncomingSessionTable.h"
#include "streaming/IoContextPool.h"
#include "streaming/StreamingTypes.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace streaming {

// Ports tried by Start: the requested one and the next 99.
constexpr int kPortAttempts = 100;
constexpr int kListenBacklog = 128;
// Most connections taken from the listen queue per accept completion.
constexpr std::size_t kAcceptBatch = 32;

// HTTP server on one address and port of one interface: one IncomingSession
// per accepted connection. Held by shared pointer; the acceptor lives on
// the pool's listening context and each session on a context of its own,
// whose thread runs all its completions (the listening context's own while
// it serves no other connection: no hand-off between threads for a client
// in sequence). While the listening thread is held in a callback, a second
// acceptor on the pool's standby context (on the same listening socket)
// takes the connections and hands them on (kListeningWatchPeriod). An
// accept completion holds the server. Safe to use from any thread.
class VRX_API TCPServer : public boost::enable_shared_from_this<TCPServer> {
  public:
    // `port` 0 binds an ephemeral port. The acceptor lives on `io`; each
    // accepted connection on the next context of `pool` (on `io` without).
    TCPServer(const ServerAppCallbacks* callbacks, const std::string& ip,
              const std::string& interface_name, const int& port, boost::asio::io_context& io,
              const int& server_id, IoContextPool* pool = nullptr);
    ~TCPServer();
    TCPServer(const TCPServer&) = delete;
    TCPServer& operator=(const TCPServer&) = delete;

    // Binds and listens (the requested port or one of the next 99) and
    // starts accepting. 0 and the bound port in `port`; INVALID_CALLBACKS,
    // INVALID_ADDRESS (port out of range), SERVER_START_FAILED.
    int Start(int& port);
    // Closes the acceptor and deletes every session, without callbacks. 0.
    int Stop();

    bool FindSession(const int& session_id, boost::shared_ptr<IncomingSession>& session);
    // The session's RegisterWrite result, or SESSION_NOT_FOUND.
    int SendResponse(const int& session_id, const ResHeaderInfo*& header, const bool& last);
    int SendPayload(const int& session_id, void* data, const unsigned int& length,
                    const bool& last);
    // Closes, removes and deletes the session.
    void SessionCompleted(const int& session_id);
    // Appends a node (direction 0) for each session whose request head is
    // in. 0, or 1 when memory runs out (the whole list is then released).
    int GetAllConnectedDeviceInfo(stRunningSession** list);

    const std::string& GetIP() const { return ip_; }
    int GetPort() const { return port_; }
    const std::string& GetInterfaceName() const { return interface_name_; }
    int GetServerId() const { return server_id_; }

    // Time limits of the sessions accepted from now on.
    void SetSessionTimeouts(const SessionTimeouts& timeouts);
    // The id the next session but one gets (the next connection's id is
    // chosen already); for tests of the wrap.
    void SetNextSessionId(int id);

    void handle_accept(const boost::system::error_code& error);

  private:
    void DeferAccept();
    void StartAcceptLocked();
    // Opens the standby acceptor on `fd`, a duplicate of the listening
    // socket; without it no connection is kept on the listening thread.
    // Takes standby_mutex_.
    void OpenStandby(int fd, const boost::asio::ip::tcp& protocol);
    // Starts watching the listening thread, unless it is watched already
    // (it has just kept a connection). Takes standby_mutex_.
    void WatchListening();
    // On the standby context: pings the listening thread, or, when the
    // last ping has not run, takes over accepting.
    void OnWatch(const boost::system::error_code& error);
    void OnStandby(const boost::system::error_code& error);
    // Accepts what is queued, hands it on, and waits for more (on the
    // standby context, standby_mutex_ held).
    void AcceptOnStandbyLocked();
    // The standby descriptor is registered with the standby context only
    // while it takes over: registered, every connection would wake that
    // context's thread too, for nothing (standby_mutex_ held).
    bool RegisterStandbyLocked();
    void UnregisterStandbyLocked();
    void ArmWatchLocked();
    // A completion handler that calls `member` while the server lives.
    std::function<void(const boost::system::error_code&)> Weakly(
        void (TCPServer::*member)(const boost::system::error_code&));
    bool ListeningHeldLocked() const { return ping_seen_.load() != ping_sent_; }
    // Takes up to kAcceptBatch queued connections from `listener` into
    // `batch`; the error that stopped it, if any.
    struct Accepted {
        int fd;
        sockaddr_storage peer;
        socklen_t peer_length;
    };
    using Batch = std::array<Accepted, kAcceptBatch>;
    static boost::system::error_code AcceptBatch(int listener, Batch& batch, std::size_t& count);
    // A session for the accepted connection `fd` (accept_mutex_ held):
    // served on the listening context when it came `alone` and that
    // context serves no other, else on the next context. When it cannot be
    // made, `fd` is closed. Returns the session when the caller is to
    // start it on this thread once it has released the lock; the others
    // are made and started on their context (PostSession).
    boost::shared_ptr<IncomingSession> AdmitLocked(int fd, const sockaddr_storage& peer,
                                                   socklen_t peer_length, bool alone);
    // Posts the making of the session for `fd` (which holds `id` in the
    // table) to `io`, where it is then served and released: memory that
    // one thread allocates and another frees makes both wait on the
    // allocator's locks (accept_mutex_ held).
    void PostSession(boost::asio::io_context& io, int fd,
                     const boost::asio::ip::tcp::endpoint& peer, int id);
    // On `io`: makes the session, enters it in its place and starts it
    // (the adoption of `fd`, the notice, the first read). `fd` is closed
    // when the server stopped in the meantime.
    void MakeSession(boost::asio::io_context& io, int fd,
                     const boost::asio::ip::tcp::endpoint& peer, int id,
                     const boost::asio::ip::tcp& protocol, const SessionTimeouts& timeouts,
                     bool nodelay);
    // The next free id: ids run up to INT_MAX, then again from 1, and skip
    // ids still in use.
    int NextIdLocked();
    void OnRetryTimer(const boost::system::error_code& error);

    boost::asio::io_context& io_;
    IoContextPool* const pool_;      // null: sessions live on io_
    ServerAppCallbacks* callbacks_;  // own malloc'ed copy
    const std::string ip_;
    const std::string interface_name_;
    const int server_id_;
    int port_;

    // guards acceptor_, retry_timer_, waiting_id_, next_session_id_, stopped_,
    // timeouts_, nodelay_
    std::mutex accept_mutex_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_timer_;
    // Taken before accept_mutex_. guards standby_, standby_fd_,
    // standby_protocol_, watch_, standby_stopped_, watching_,
    // standby_waiting_, ping_sent_
    std::mutex standby_mutex_;
    // On the standby context (on io_, and never opened, without one);
    // open only while registered, standby_fd_ holds the descriptor else.
    boost::asio::ip::tcp::acceptor standby_;
    int standby_fd_ = -1;
    boost::asio::ip::tcp standby_protocol_ = boost::asio::ip::tcp::v4();
    boost::asio::steady_timer watch_;
    bool standby_stopped_ = false;
    bool watching_ = false;         // watch_ is armed
    bool standby_waiting_ = false;  // the standby acceptor waits for a connection
    std::uint64_t ping_sent_ = 0;
    std::atomic<std::uint64_t> ping_seen_{0};  // the last ping the listening thread ran
    std::atomic<bool> standby_open_{false};    // written under standby_mutex_
    int waiting_id_ = 0;                       // the id of the next connection's session
    int next_session_id_;
    bool stopped_ = false;
    SessionTimeouts timeouts_;
    bool nodelay_ = false;  // the listener has TCP_NODELAY, which accepted sockets inherit
    boost::asio::ip::tcp protocol_ = boost::asio::ip::tcp::v4();  // the listener's

    IncomingSessionTable sessions_;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
