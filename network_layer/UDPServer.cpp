/*
 * Binds a UDP socket, keeps one receive pending on it and feeds what arrives to a request
 * assembler. Start finds a port and begins the first receive; OnReceive handles the datagram and
 * begins the next one, until Stop closes the socket. The pending receive holds a shared pointer to
 * the server, so buffer_ and sender_ outlive it. mutex_ orders starts, stops and completions, and
 * generation_ lets a completion see that a stop came in between.
 */
#include "network_layer/UDPServer.h"

#include <mutex>

#include <boost/asio/ip/address.hpp>

#include "utils/Log.h"

namespace vrx_upnp {
namespace network_layer {

using boost::asio::ip::udp;
using boost::system::error_code;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_S;
using vrx_utils::log::NETWORK_LAYER;

namespace {
const DatagramLogTexts kUdpTexts = {
    "PARSER FAILURE Status:%d and Buffer :%.*s",
    "Exception in read_handler %s",
    "Unknown Exception in read_handler",
    "Invoke UDP Request Handler failed.",
};
}  // namespace

UDPServer::UDPServer(const std::string& ip, const std::string& interfaceName, int port,
                     boost::asio::io_context& service)
    : socket_(service),
      assembler_(kUdpTexts),
      ip_(ip),
      interface_name_(interfaceName),
      port_(port),
      generation_(0) {
    buffer_.fill(0);
}

UDPServer::~UDPServer() {
    error_code ec;
    // No receive is pending here, since a pending one would hold a reference. The error_code
    // overload reports a failure without throwing out of the destructor.
    socket_.close(ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Error in closing UDP socket!");
    }
}

int UDPServer::GetPort() {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

int UDPServer::Start() {
    // Read before the other Start takes mutex_, which is not recursive. After a successful start
    // port_ is the bound port, so a restart tries that one first.
    int port = GetPort();
    return Start(port);
}

int UDPServer::Start(int& port) {
    error_code ec;
    boost::asio::ip::address address = boost::asio::ip::make_address(ip_, ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Invalid local ip");
        return 2006;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_.is_open()) {
        return 0;  // already receiving
    }
    bool bound = false;
    // With 65533 and all ports above it taken, three binds fail, then 65536 ends the loop and
    // Start returns 2006. A failed open uses up a try but keeps the port.
    for (int attempt = 0; attempt < kBindTries && !bound; ++attempt) {
        if (port < 0 || port > 65535) {
            break;
        }
        if (!socket_.is_open()) {
            socket_.open(udp::v4(), ec);
            if (ec) {
                VRX_LOG(NETWORK_LAYER, LEVEL_E, "UDPServer::Start:UDP Socket open error");
                continue;
            }
        }
        // Without address reuse the bind fails on a port another socket
        // holds, so the server moves on to a free one.
        socket_.set_option(udp::socket::reuse_address(false), ec);
        socket_.bind(udp::endpoint(address, static_cast<unsigned short>(port)), ec);
        if (ec) {
            // Leaves the socket closed after the last try too; if it stayed open, the next Start
            // would take the server for a running one and return 0.
            socket_.close(ec);
            ++port;
            continue;
        }
        if (port == 0) {
            port = socket_.local_endpoint(ec).port();  // the system's choice
        }
        // Lets outgoing datagrams leave from this port too.
        socket_.set_option(udp::socket::reuse_address(true), ec);
        bound = true;
    }
    if (!bound) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Start Failed!");
        return 2006;
    }
    port_ = port;
    VRX_LOG(NETWORK_LAYER, LEVEL_S, "UDPServer Started:%s:%d", ip_.c_str(), port_);
    Receive();
    return 0;
}

void UDPServer::Receive() {
    boost::shared_ptr<UDPServer> self = shared_from_this();
    const unsigned int generation = generation_;
    socket_.async_receive_from(boost::asio::buffer(buffer_.data(), kMaxDatagramBytes), sender_,
                               [self, generation](const error_code& ec, std::size_t bytes) {
                                   self->OnReceive(ec, static_cast<unsigned int>(bytes),
                                                   generation);
                               });
}

void UDPServer::OnReceive(const error_code& ec, unsigned int bytes, unsigned int generation) {
    if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "[UDPServer::read_handler] Canceled [%s]",
                ec.message().c_str());
        return;
    }
    // Held throughout: a stop and restart from another thread would start a
    // new receive into the same buffer.
    std::lock_guard<std::mutex> lock(mutex_);
    // A receive that finished just before Stop closed the socket arrives here without an error. If
    // it began with generation 0 and a Stop and a Start have run since, generation_ is 1 and it
    // returns, so only the new start's receive goes on.
    if (generation != generation_ || !socket_.is_open()) {
        return;  // stopped since this receive began
    }
    if (ec || bytes == 0) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "[UDPServer::read_handler] Error [%s]",
                ec.message().c_str());
    } else {
        assembler_.Feed(buffer_.data(), bytes, sender_, ip_);
    }
    // Reached after an error or an empty datagram as well, so one failed receive does not end the
    // loop.
    buffer_.fill(0);
    Receive();
}

int UDPServer::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    error_code ec;
    socket_.close(ec);
    if (ec) {
        VRX_LOG(NETWORK_LAYER, LEVEL_E, "Failed to close  udp socket!");
        return 2004;
    }
    return 0;
}

}  // namespace network_layer
}  // namespace vrx_upnp
