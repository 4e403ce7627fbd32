#ifndef VRX_NETWORK_LAYER_IPINFO_H
#define VRX_NETWORK_LAYER_IPINFO_H

#include <string>
#include "utils/Export.h"

namespace vrx_upnp {
namespace network_layer {

constexpr int kServerTypeTcp = 1;
constexpr int kServerTypeUdp = 2;
constexpr int kServerTypeMulticast = 3;
// `ip` of a template record, which stands for "every interface".
constexpr char kTemplateIp[] = "INADDR_ANY";
// `interface_name` of a template record.
constexpr char kTemplateInterfaceName[] = "empty";

// One server configuration. A template (ip "INADDR_ANY", or the group for
// multicast; interface "empty") is what the application asked for; a
// per-interface record is a server actually opened.
struct VRX_API IpInfo {
    std::string ip;
    int port;             // the bound port (the configured one for a template)
    int configured_port;  // the port the application asked for
    int server_type;      // kServerTypeTcp, kServerTypeUdp, kServerTypeMulticast
    std::string interface_name;
};

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
