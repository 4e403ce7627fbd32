#ifndef VRX_CD_CONTROL_GENAREQUESTPARSER_H
#define VRX_CD_CONTROL_GENAREQUESTPARSER_H

#include <cstddef>
#include <string>

// Pure parsers of GENA request headers (UPnP Device Architecture 1.1, 4.1):
// no I/O, no locks, no globals.
namespace vrx_upnp {
namespace cd_control {

// A CALLBACK header longer than this, or naming more URLs, is refused.
constexpr std::size_t kMaxCallbackHeaderBytes = 1024;
constexpr std::size_t kMaxCallbackUrls = 4;
// Longest single callback URL, angle brackets included.
constexpr std::size_t kMaxCallbackUrlBytes = 256;

// Subscription durations in seconds. 0 means infinite; anything else is
// clamped to [kMinSubscriptionSeconds, kMaxSubscriptionSeconds] so that a
// negative or huge TIMEOUT cannot wrap the millisecond timer.
constexpr int kDefaultSubscriptionSeconds = 1800;
constexpr int kMinSubscriptionSeconds = 30;
constexpr int kMaxSubscriptionSeconds = 86400;

// Where the events of one subscription go: the first URL of CALLBACK.
struct stCallbackTarget {
    std::string ip;    // IPv4 literal, dotted decimal
    int port = 0;      // 1..65535
    std::string path;  // from the first '/' up to '>'
};

// Parses a CALLBACK value "<http://a.b.c.d:port/path>" (more URLs may
// follow; only the first is used). The host must be a dotted-decimal IPv4
// literal and the port explicit; the path must hold no blanks or control
// bytes. True on success.
bool ParseCallbackHeader(const std::string& value, stCallbackTarget& target);

// The subscription duration of a TIMEOUT value: "Second-infinite" gives 0;
// "Second-N" gives N clamped as above, N = 0 staying 0 (infinite); an
// empty, absent or unreadable value gives kDefaultSubscriptionSeconds.
// `present` tells whether a TIMEOUT header was there at all.
int ParseTimeoutHeader(bool present, const std::string& value);

// Whether events may be sent to `callbackIp`: a dotted-decimal IPv4
// address on the subnet `localIp`/`netmask` of the interface the request
// arrived on, and neither that subnet's network nor its broadcast address
// (CallStranger, CVE-2020-12695). A loopback `localIp` without a netmask
// admits only loopback callbacks.
bool IsCallbackAllowed(const std::string& callbackIp, const std::string& localIp,
                       const std::string& netmask);

// Strict dotted-decimal IPv4 conversion (four fields 0..255, no blanks);
// the address in host byte order.
bool ParseIPv4(const std::string& text, unsigned int& address);

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
