#ifndef VRX_NETWORK_LAYER_OUTGOINGSESSION_H
#define VRX_NETWORK_LAYER_OUTGOINGSESSION_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include "network_layer/NetworkLimits.h"
#include "network_layer/Notify.h"
#include "network_layer/Protocol.h"
#include "utils/Export.h"
#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace network_layer {

// Carries one outgoing message: a datagram (sent synchronously), an
// asynchronous HTTP request whose response goes to the callback handler,
// a blocking HTTP request, or a reachability probe. Nothing is reused.
//
// stop() may be called from any thread; it resets the connection and makes
// pending operations, blocking ones included, end.
//
// TCP sessions connect only to a strict dotted quad (ParseDottedQuad), to
// exactly the address parsed: no name or other address form is resolved.
class VRX_API OutgoingSession : public boost::enable_shared_from_this<OutgoingSession> {
  public:
    // Source ports tried for datagrams of an interface without UDP server.
    static constexpr int kFirstSourcePort = 3955;
    static constexpr int kLastSourcePort = 4004;

    // Test seams: replace kOutgoingRequestTimeout / kSyncRequestTimeout
    // (network_layer/NetworkLimits.h) for requests started afterwards; a
    // zero or negative value restores the default.
    static void SetRequestTimeout(std::chrono::milliseconds timeout);
    static void SetSyncRequestTimeout(std::chrono::milliseconds timeout);

    // How an asynchronous request with a completion ended: 0 answered (the
    // response is given), 2000 not connected (refused, unreachable, or not
    // within the connect limit), 2004 failed, stopped or not answered within
    // the request limit, 2009 unparsable answer.
    typedef std::function<void(int result, boost::shared_ptr<utils::HTTPInfo> response)> Completion;
    // Before Connect: the request reports to `done` instead of the callback
    // handler, exactly once, on a thread of the session's I/O service (or
    // on the thread that calls reset()). `connectLimit` bounds the connect,
    // `requestLimit` the whole request.
    void SetCompletion(Completion done, std::chrono::milliseconds connectLimit,
                       std::chrono::milliseconds requestLimit);

    // `owner` (not owned, may be null) is told when an asynchronous session
    // ends.
    OutgoingSession(boost::asio::io_context& service, Notify* owner,
                    const utils::Protocol& protocol);
    // A TCP session with an event loop of its own, for SyncRequest: its
    // operations run on the calling thread.
    static boost::shared_ptr<OutgoingSession> CreateBlocking(Notify* owner);
    ~OutgoingSession();
    OutgoingSession(const OutgoingSession&) = delete;
    OutgoingSession& operator=(const OutgoingSession&) = delete;

    void SetProtocol(const utils::Protocol& protocol);
    int GetSessionType() const { return 2; }
    bool IsRemoteAddressValid();
    void set_handler_id(int id) { handler_id_ = id; }
    int get_handler_id() const { return handler_id_; }

    // UDP: sends `data` as one datagram from `localIp` ("INADDR_ANY": any)
    // before returning. TCP: starts the asynchronous request. 0 or 2000.
    int Connect(const std::string& localIp, const std::string& remoteIp, const int& port,
                const std::string& data);
    // Connects to `ip` only if it is a strict dotted quad (ParseDottedQuad):
    // no name or C-library address form is ever resolved.
    int TCPConnect(const std::string& ip, const int& port);
    // Starts the asynchronous request to exactly `ip`. 0 or 2000.
    int ConnectTo(const boost::asio::ip::address_v4& ip, const int& port, const std::string& data);
    // Starts a connect whose success marks the peer reachable. 0 or 2000.
    int InitiateConnection(const std::string& ip, const int& port);
    // Blocking request; only on a session made by CreateBlocking. The
    // response is read until the message is complete or the peer closes.
    // 0; 2000 connect failed; 2004 write or read failed, or stopped;
    // 2009 the response could not be parsed.
    int SyncRequest(const std::string& ip, const int& port, const std::string& data,
                    boost::shared_ptr<utils::HTTPInfo>& response);
    int SendAndRecv(const std::string& data, boost::shared_ptr<utils::HTTPInfo>& response);
    // Binds the datagram socket to `localIp` and a source port: the UDP
    // server's port on that address, else the first free of 3955-4004
    // (else one the system picks). 0, or 2000 when the server's port could
    // not be bound.
    int UDPBind(boost::asio::ip::udp::socket& socket, const std::string& localIp);

    void handle_connect(const boost::system::error_code& ec);
    void connect_callback(const boost::system::error_code& ec);
    void CallbackWrite(const boost::system::error_code& ec);
    void CallbackRead(const boost::system::error_code& ec, std::size_t bytes);
    void stop();
    // Stops `session` (an OutgoingSession), logging the time-out: a timer
    // callback for callers that bound a request with a timer of their own.
    // The blocking request itself uses its own deadline.
    static void OnSyncRequestTimeOut(int timerId, void* session);
    // Releases the I/O objects once the manager's threads have ended.
    void reset();

  private:
    int Resolve(const std::string& ip, const int& port);
    int SetEndpoint(const boost::asio::ip::address_v4& ip, const int& port);
    int StartRequest();
    void ArmDeadline(std::chrono::steady_clock::time_point at);  // mutex_ held
    void Finish(int result);                                     // reports to the completion, once
    int EndOfStreamResult();
    void StartConnect(bool probe);  // mutex_ held
    void Complete();                // tell the owner
    void Abandon(int result);       // ends without a response for the listener
    int SyncExchange(const std::string& data, boost::shared_ptr<utils::HTTPInfo>& response);
    void Deliver();
    void DoRead();  // mutex_ held
    // Feeds response bytes; false on a parse failure. Sets *complete.
    bool Consume(const char* data, std::size_t bytes, bool* complete);
    void ResetResponse();
    // Runs the private event loop until `done` is set (blocking sessions).
    void RunUntil(const bool& done);

    std::array<char, kTcpReceiveBufferSize> buffer_;
    std::vector<char> request_buffer_;
    std::mutex mutex_;  // the session lock: guards socket_, stopped_, reachable_
    std::unique_ptr<boost::asio::io_context> private_service_;  // blocking sessions only
    boost::asio::io_context& service_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer deadline_;  // guarded by mutex_
    Notify* owner_;
    utils::Protocol protocol_;
    int handler_id_;
    boost::shared_ptr<utils::HTTPInfo> response_;
    std::string head_bytes_;  // bytes of the current response head, to cut interim heads
    std::size_t response_bytes_;
    bool reachable_;
    bool stopped_;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints_;
    std::size_t next_endpoint_;
    Completion done_;              // guarded by mutex_; taken out by the one report
    bool has_completion_ = false;  // set before the request starts
    std::chrono::milliseconds connect_limit_{0};
    std::chrono::milliseconds request_limit_{0};
    std::chrono::steady_clock::time_point request_deadline_;
    unsigned int deadline_phase_ = 0;  // guarded by mutex_: a stale expiry does nothing

    struct PrivateTag {};

    static std::atomic<long long> request_timeout_ms_;
    static std::atomic<long long> sync_timeout_ms_;

  public:
    OutgoingSession(PrivateTag, Notify* owner);
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
