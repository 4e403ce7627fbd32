#ifndef VRX_NETWORK_LAYER_DATAGRAMREQUESTASSEMBLER_H
#define VRX_NETWORK_LAYER_DATAGRAMREQUESTASSEMBLER_H

#include <cstddef>
#include <string>

#include <boost/asio/ip/udp.hpp>
#include <boost/shared_ptr.hpp>

#include "utils/HTTPInfo.h"

namespace vrx_upnp {
namespace network_layer {

// Log texts of one datagram server class.
struct DatagramLogTexts {
    const char* parser_failure;   // status, data
    const char* stamp_exception;  // what()
    const char* stamp_unknown_exception;
    const char* dispatch_failed;
};

// Parses received datagrams into HTTP requests and hands each complete one,
// stamped with its addresses, to the callback handler. A message may span
// datagrams of one sender; one that fails to parse, grows past
// kMaxDatagramRequestBytes, or is followed by a datagram of another sender, is
// dropped and the next datagram starts a fresh one. Used by one thread at a
// time.
class DatagramRequestAssembler {
  public:
    explicit DatagramRequestAssembler(const DatagramLogTexts& texts);

    // `localIp` is the server's address.
    void Feed(const char* data, std::size_t bytes, const boost::asio::ip::udp::endpoint& sender,
              const std::string& localIp);

  private:
    void Reset();

    const DatagramLogTexts texts_;
    boost::shared_ptr<utils::HTTPInfo> message_;
    std::size_t fed_bytes_;
    boost::asio::ip::udp::endpoint partial_sender_;  // sender of a partial message
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
