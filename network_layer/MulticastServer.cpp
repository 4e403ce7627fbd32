#include "network_layer/MulticastServer.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/multicast.hpp>

#include "utils/Log.h"

namespace vrx_upnp {
namespace network_layer {

using boost::asio::ip::udp;
using boost::system::error_code;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::NETWORK_LAYER;

namespace {
const DatagramLogTexts kMulticastTexts = {
    "PARSER FAILURE Status %d and Buffer: %.*s",
    "Exception in receive_handler %s",
    "Unknown Exception in receive_handler",
    "Invocation of UDP Request Handler Failed.",
};
}  // namespace

// Opens nothing yet: the socket is only tied to the io_context, so bad addresses and ports show up
// as results of Start.
MulticastServer::MulticastServer(const std::string& ip, const std::string& interfaceName,
                                 const std::string& group, int port,
                                 boost::asio::io_context& service)
    : port_(port),
      ip_(ip),
      interface_name_(interfaceName),
      group_(group),
      socket_(service),
      assembler_(kMulticastTexts),
      generation_(0) {
    buffer_.fill(0);
}

MulticastServer::~MulticastServer() {
    // The error_code overload keeps close from throwing out of the destructor. No receive can be
    // pending here, because its handler holds a shared_ptr to this object.
    error_code ec;
    socket_.close(ec);
}

int MulticastServer::GetPort() {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

int MulticastServer::Start() {
    // A local copy, since the other Start takes a reference and locks mutex_ itself; GetPort has
    // released that non-recursive mutex by then.
    int port = GetPort();
    return Start(port);
}

int MulticastServer::Fail(int result) {
    error_code ignored;
    socket_.close(ignored);
    return result;
}

int MulticastServer::Start(int& port) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_.is_open()) {
        return 0;  // already receiving
    }
    if (port < 0 || port > 65535) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "MulticastServer::Start:UDP Socket bind error, [%s]",
                "invalid port");
        return 2006;
    }
    port_ = port;
    udp::endpoint listen(boost::asio::ip::address_v4::any(), static_cast<unsigned short>(port));
    error_code ec;
    socket_.open(listen.protocol(), ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "MulticastServer::Start:UDP Socket Open error, [%s]",
                ec.message().c_str());
        return 2004;
    }
    socket_.set_option(udp::socket::reuse_address(true), ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E,
                "MulticastServer::Start:UDP Socket reuse_address set_option error, [%s]",
                ec.message().c_str());
        return Fail(2005);
    }
    // Linux otherwise delivers a group's datagrams to every socket on the
    // port that joined it on any interface, and this server would stamp
    // datagrams of another interface with its own address.
    int all = 0;
    if (::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof(all)) !=
        0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E,
                "MulticastServer::Start:UDP Socket multicast_all set_option error, [%s]",
                std::strerror(errno));
        return Fail(2005);
    }
    socket_.bind(listen, ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "MulticastServer::Start:UDP Socket bind error, [%s]",
                ec.message().c_str());
        return Fail(2006);
    }
    boost::asio::ip::address group = boost::asio::ip::make_address(group_, ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid multicast ip, error [%s]", ec.message().c_str());
        return Fail(2006);
    }
    boost::asio::ip::address local = boost::asio::ip::make_address(ip_, ec);
    if (ec || !local.is_v4()) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid local ip, error [%s]",
                ec ? ec.message().c_str() : "not IPv4");
        return Fail(2006);
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_S, "listen_address [%s]", ip_.c_str());
    if (group.is_v4()) {
        socket_.set_option(boost::asio::ip::multicast::join_group(group.to_v4(), local.to_v4()),
                           ec);
    } else {
        socket_.set_option(boost::asio::ip::multicast::join_group(group), ec);
    }
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E,
                "MulticastServer::Start:UDP Socket joingroup set_option error, [%s]",
                ec.message().c_str());
        return Fail(2005);
    }
    Receive();
    VRX_LOG(NETWORK_LAYER, LEVEL_S, "New MulticastServer::Start() : %s:%d Started", group_.c_str(),
            port_);
    return 0;
}

void MulticastServer::Receive() {
    boost::shared_ptr<MulticastServer> self = shared_from_this();
    const unsigned int generation = generation_;
    socket_.async_receive_from(boost::asio::buffer(buffer_.data(), kMaxDatagramBytes), sender_,
                               [self, generation](const error_code& ec, std::size_t bytes) {
                                   self->OnReceive(ec, static_cast<unsigned int>(bytes),
                                                   generation);
                               });
}

void MulticastServer::OnReceive(const error_code& ec, unsigned int bytes, unsigned int generation) {
    if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "[Multicast Server::receive_handler] Canceled [%s]",
                ec.message().c_str());
        return;
    }
    // Held throughout: a stop and restart from another thread would start a
    // new receive into the same buffer.
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_ || !socket_.is_open()) {
        return;
    }
    if (ec || bytes == 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "[Multicast Server::receive_handler] Error [%s]",
                ec.message().c_str());
    } else {
        assembler_.Feed(buffer_.data(), bytes, sender_, ip_);
    }
    buffer_.fill(0);
    Receive();
}

int MulticastServer::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket_.is_open()) {
        return 0;
    }
    // Makes completions that are already queued stale, even if the server is started again before
    // they run.
    ++generation_;
    error_code ec;
    boost::asio::ip::address group = boost::asio::ip::make_address(group_, ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid multicast ip, error [%s]", ec.message().c_str());
    }
    VRX_LOG(NETWORK_LAYER, LEVEL_S, "Leaving multicast group at interface [%s]",
            interface_name_.c_str());
    struct ip_mreqn request;
    std::memset(&request, 0, sizeof(request));
    if (!ec && group.is_v4()) {
        request.imr_multiaddr.s_addr = htonl(group.to_v4().to_uint());
    }
    error_code local_ec;
    boost::asio::ip::address local = boost::asio::ip::make_address(ip_, local_ec);
    if (!local_ec && local.is_v4()) {
        request.imr_address.s_addr = htonl(local.to_v4().to_uint());
    }
    unsigned int index = ::if_nametoindex(interface_name_.c_str());
    // An interface that has vanished has no index; this is logged and the stop goes on.
    if (index == 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "MulticastServer::Stop if_nametoindex failed");
    }
    request.imr_ifindex = static_cast<int>(index);
    int result = ::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &request,
                              sizeof(request));
    // Not returned as a failure, since the kernel drops a socket's memberships when it is closed.
    if (result != 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E,
                "MulticastServer::Stop failure in leaving multicast group, error [%d]", result);
    }
    // Overwrites ec, so an unparsable group address from above does not turn into a 2004.
    socket_.close(ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Failed to close multicast socket!, error [%s]",
                ec.message().c_str());
        return 2004;
    }
    return 0;
}

}  // namespace network_layer
}  // namespace vrx_upnp
