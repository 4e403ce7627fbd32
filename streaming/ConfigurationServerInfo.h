#ifndef VRX_STREAMING_CONFIGURATIONSERVERINFO_H
#define VRX_STREAMING_CONFIGURATIONSERVERINFO_H

#include <boost/shared_ptr.hpp>
#include <list>
#include <string>

#include "streaming/StreamingTypes.h"
#include "streaming/TCPServer.h"

namespace vrx_upnp {
namespace streaming {

// One server configuration (profile): one StartServers call and the servers
// started for it. Releasing it stops every server in it.
struct configuration_server_info {
    configuration_server_info(int profile, const std::string& iface, int requested_port,
                              const ServerAppCallbacks* table);
    ~configuration_server_info();
    configuration_server_info(const configuration_server_info&) = delete;
    configuration_server_info& operator=(const configuration_server_info&) = delete;

    int profile_id;
    std::string interface;          // an interface name, or kAllInterfaces
    int port;                       // the requested port
    ServerAppCallbacks* callbacks;  // own malloc'ed copy
    std::list<boost::shared_ptr<TCPServer>> servers;
};

}  // namespace streaming
}  // namespace vrx_upnp

#endif
