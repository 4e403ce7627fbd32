#ifndef VRX_NETWORK_LAYER_UDPSERVER_H
#define VRX_NETWORK_LAYER_UDPSERVER_H

#include <array>
#include <cstddef>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>

#include "network_layer/DatagramRequestAssembler.h"
#include "network_layer/NetworkLimits.h"
#include "network_layer/ServerNotify.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace network_layer {

// Receives HTTP-over-UDP requests on one unicast address and port and hands
// them to the callback handler. Runs on the server manager's UDP service
// (one thread); Start and Stop may come from other threads.
class VRX_API UDPServer : public ServerNotify, public boost::enable_shared_from_this<UDPServer> {
  public:
    static constexpr int kBindTries = 100;

    UDPServer(const std::string& ip, const std::string& interfaceName, int port,
              boost::asio::io_context& service);
    ~UDPServer() override;

    // Binds `port` or the next free one above it (kBindTries ports); `port`
    // holds the bound port. 0, or 2006 for a bad address or no free port.
    // Must be called on a server held by a boost::shared_ptr.
    int Start(int& port) override;
    // Restarts on the stored port.
    int Start();
    // 0, or 2004 when closing failed.
    int Stop() override;
    void Reset() override {}
    void SessionCompleted(const int& /*sessionId*/) override {}
    std::string GetIP() override { return ip_; }
    std::string GetInterfaceName() override { return interface_name_; }
    int GetPort() override;

  private:
    void Receive();  // mutex_ held
    // Receive completion (logged as read_handler); `generation` tells a
    // receive of an earlier start from the current one.
    void OnReceive(const boost::system::error_code& ec, unsigned int bytes,
                   unsigned int generation);

    std::mutex mutex_;  // guards socket_ and port_
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint sender_;  // written by the pending receive
    DatagramRequestAssembler assembler_;     // guarded by mutex_
    const std::string ip_;
    const std::string interface_name_;
    int port_;
    unsigned int generation_;  // guarded by mutex_: counts stops
    std::array<char, kDatagramBufferSize> buffer_;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
