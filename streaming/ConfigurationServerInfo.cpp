/*
 * Ties a server configuration's own copy of the callback table to the servers started for it, and
 * stops them when it is destroyed.
 */
#include "streaming/ConfigurationServerInfo.h"

#include <cstdlib>

#include "streaming/StreamingRecords.h"

namespace vrx_upnp {
namespace streaming {

configuration_server_info::configuration_server_info(int profile, const std::string& iface,
                                                     int requested_port,
                                                     const ServerAppCallbacks* table)
    : profile_id(profile),
      interface(iface),
      port(requested_port),
      callbacks(DupServerCallbacks(table)) {}

configuration_server_info::~configuration_server_info() {
    // Servers are stopped before the table is freed, so it stays in memory while they are still
    // running.
    for (const boost::shared_ptr<TCPServer>& server : servers) {
        server->Stop();
    }
    std::free(callbacks);
}

}  // namespace streaming
}  // namespace vrx_upnp
