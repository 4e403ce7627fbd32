#ifndef VRX_CD_CONTROL_GENAREQUESTPARSER_H
#define VRX_CD_CONTROL_GENAREQUESTPARSER_H

#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "cd_control/ControlLimits.h"
#include "utils/Export.h"

// Pure parsers of GENA request headers (UPnP Device Architecture 1.1, 4.1):
// no I/O, no locks, no globals. Their byte limits are in
// cd_control/ControlLimits.h.
namespace vrx_upnp {
namespace cd_control {

// Subscription durations in seconds. Every subscription ends: "infinite",
// 0 and anything above kMaxSubscriptionSeconds are granted as
// kMaxSubscriptionSeconds, anything below kMinSubscriptionSeconds as that
// (UDA 1.1, 4.1.1 lets the publisher choose the duration it grants).
constexpr int kDefaultSubscriptionSeconds = 1800;
constexpr int kMinSubscriptionSeconds = 30;
constexpr int kMaxSubscriptionSeconds = 1800;

// Port of a CALLBACK URL that names none (RFC 7230, 2.7.1).
constexpr int kDefaultCallbackPort = 80;

// One delivery URL of CALLBACK.
struct VRX_API stCallbackTarget {
    std::string ip;                       // the host as written: a strict dotted quad
    boost::asio::ip::address_v4 address;  // the same, parsed: where events go
    int port = 0;                         // 1..65535; 80 when the URL names none
    std::string path;                     // from the first '/' up to '>'; "/" when none
};

// Parses a CALLBACK value: one or more "<http://a.b.c.d[:port][/path]>"
// (UDA 1.1, 4.1.2), optionally separated by blanks. Every URL must be
// well formed: the host a strict dotted quad (network_layer::
// ParseDottedQuad), the port decimal 1..65535, the path free of blanks and
// control bytes. True with the URLs in their order; false refuses the
// header as a whole.
VRX_API bool ParseCallbackHeader(const std::string& value, std::vector<stCallbackTarget>& targets);

// The subscription duration of a TIMEOUT value: "Second-infinite" gives 0;
// "Second-N" gives N clamped as above, N = 0 as "infinite"; an empty,
// absent or unreadable value gives kDefaultSubscriptionSeconds. Never 0.
// `present` tells whether a TIMEOUT header was there at all.
VRX_API int ParseTimeoutHeader(bool present, const std::string& value);

// Whether events may be sent to `callbackIp`: a dotted-decimal IPv4
// address on the subnet `localIp`/`netmask` of the interface the request
// arrived on, and neither that subnet's network nor its broadcast address
// (CallStranger, CVE-2020-12695). A loopback `localIp` without a netmask
// admits only loopback callbacks.
VRX_API bool IsCallbackAllowed(const std::string& callbackIp, const std::string& localIp,
                               const std::string& netmask);

// Strict dotted-decimal IPv4 conversion (network_layer::ParseDottedQuad);
// the address in host byte order.
VRX_API bool ParseIPv4(const std::string& text, unsigned int& address);

// The path a SUBSCRIBE, renewal or UNSUBSCRIBE request URI names: the URI
// itself, or the path of an absolute "http://host[:port]/path" ("/" when
// it has none).
VRX_API std::string EventRequestPath(const std::string& uri);

// Whether `path` (from EventRequestPath) names the registered event URL
// `registered`: equal, or a suffix of it that starts at a '/' boundary
// ("/evt/cds" and "cds" name "/dev/evt/cds"; "s" and "ds" do not).
VRX_API bool EventUrlMatches(const std::string& registered, const std::string& path);

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
