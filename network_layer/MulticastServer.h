#ifndef VRX_NETWORK_LAYER_MULTICASTSERVER_H
#define VRX_NETWORK_LAYER_MULTICASTSERVER_H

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

// Joins one multicast group on one interface and hands the HTTP-over-UDP
// requests sent to the group to the callback handler. Servers of several
// interfaces share the group's port (address reuse); each receives only
// what arrives on its own interface. Runs on the server manager's
// multicast service (one thread); Start and Stop may come from other
// threads.
class VRX_API MulticastServer : public ServerNotify,
                                public boost::enable_shared_from_this<MulticastServer> {
  public:
    // `ip` is the interface's address, `group` the multicast group.
    MulticastServer(const std::string& ip, const std::string& interfaceName,
                    const std::string& group, int port, boost::asio::io_context& service);
    ~MulticastServer() override;

    // 0; 2004 socket not opened, 2005 an option (reuse, join) failed, 2006
    // bad address or bind failed. Must be called on a server held by a
    // boost::shared_ptr.
    int Start(int& port) override;
    // Restarts on the stored port.
    int Start();
    // Leaves the group and closes the socket. 0 (also when already
    // closed), or 2004 when closing failed.
    int Stop() override;
    void Reset() override {}
    void SessionCompleted(const int& /*sessionId*/) override {}
    std::string GetIP() override { return ip_; }
    std::string GetInterfaceName() override { return interface_name_; }
    std::string GetGroup() const { return group_; }
    int GetPort() override;

  private:
    void Receive();  // mutex_ held
    // Receive completion (logged as receive_handler); `generation` tells a
    // receive of an earlier start from the current one.
    void OnReceive(const boost::system::error_code& ec, unsigned int bytes,
                   unsigned int generation);
    int Fail(int result);  // closes the half-opened socket; mutex_ held

    std::mutex mutex_;  // guards everything below except the constants
    int port_;
    std::array<char, kDatagramBufferSize> buffer_;
    const std::string ip_;
    const std::string interface_name_;
    const std::string group_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint sender_;
    DatagramRequestAssembler assembler_;
    unsigned int generation_;  // counts stops
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
