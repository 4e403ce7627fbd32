#ifndef VRX_TESTS_APPS_LIBUPNPPEER_H
#define VRX_TESTS_APPS_LIBUPNPPEER_H

// The peer namespace made ready for a control point built on libupnp
// (pupnp's own, or VLC's UPnP discovery).

#include <string>

#include "tests/support/NetNamespace.h"

namespace vrx_test {

// Brings the peer's loopback and interface up with `cidr`, IPv4 only, with
// a route for multicast; false when a step fails.
inline bool PrepareLibupnpPeer(WlanTestbed& bed, const std::string& cidr) {
    // libupnp stops its threads through a socket on 127.0.0.1, and binds
    // IPv6 too: a link-local address still on probation fails that bind.
    // The device is IPv4 only, so is the peer.
    return bed.Peer().LinkUp("lo") &&
           bed.Peer()
               .Exec(std::string("sysctl -qw net.ipv6.conf.") + WlanTestbed::kPeerIf +
                     ".disable_ipv6=1")
               .ok() &&
           bed.PeerUp(cidr) &&
           // libupnp names the interface of its M-SEARCH with an option the
           // kernel reads as "any", so the multicast needs a route (a
           // phone's network has a default one).
           bed.Peer().Ip(std::string("route add 224.0.0.0/4 dev ") + WlanTestbed::kPeerIf).ok();
}

}  // namespace vrx_test

#endif
