/*
 * Turns the text of GENA headers and request URIs into checked values, and decides whether a
 * callback address or an event path is acceptable. The functions share no state.
 * ParseCallbackHeader walks its value with one position that ParseCallbackUrl moves on URL by URL,
 * and the caller's list is replaced only when the whole header has passed. EventRequestPath
 * reduces a URI to the path that EventUrlMatches compares with a registered URL.
 */
#include "cd_control/GenaRequestParser.h"

#include <algorithm>
#include <charconv>

#include <boost/algorithm/string/predicate.hpp>

#include "network_layer/NetworkLayerApi.h"

namespace vrx_upnp {
namespace cd_control {

namespace {
constexpr char kCallbackScheme[] = "<http://";
constexpr char kInfinite[] = "infinite";
constexpr unsigned int kLoopbackNet = 0x7F000000u;
constexpr unsigned int kLoopbackMask = 0xFF000000u;

// Whole-field decimal conversion, range checked.
bool ParseDecimal(const std::string& text, long long& out) {
    // Eighteen digits stay below the long long maximum of about 9.2e18, so whatever passes fits.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    const char* last = text.data() + text.size();
    auto result = std::from_chars(text.data(), last, out);
    return result.ec == std::errc() && result.ptr == last;
}

// Needed beside ParseDecimal because from_chars accepts a leading minus sign.
bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

bool ParseIPv4(const std::string& text, unsigned int& address) {
    boost::asio::ip::address_v4 parsed;
    if (!network_layer::ParseDottedQuad(text, parsed)) {
        return false;
    }
    address = parsed.to_uint();
    return true;
}

namespace {
// One "<http://host[:port][/path]>" starting at `pos`; moves `pos` past it.
bool ParseCallbackUrl(const std::string& value, std::string::size_type& pos,
                      stCallbackTarget& target) {
    constexpr std::size_t kSchemeLength = sizeof(kCallbackScheme) - 1;
    if (value.size() - pos < kSchemeLength ||
        !boost::algorithm::iequals(value.substr(pos, kSchemeLength), kCallbackScheme)) {
        return false;
    }
    const std::string::size_type close = value.find('>', pos);
    // The eight characters of the scheme have matched and hold no '>', so `close` is at least pos
    // + 8 and the lengths below cannot wrap. With a.b.c.d:8080/evt between the brackets and pos 0,
    // `close` is 24 and `url` gets 24 - 8 = 16 characters.
    if (close == std::string::npos || close - pos + 1 > kMaxCallbackUrlBytes) {
        return false;
    }
    const std::string url = value.substr(pos + kSchemeLength, close - pos - kSchemeLength);
    pos = close + 1;
    const std::string::size_type slash = url.find('/');
    const std::string authority = url.substr(0, slash);
    const std::string path = slash == std::string::npos ? std::string("/") : url.substr(slash);
    const std::string::size_type colon = authority.find(':');
    const std::string host = authority.substr(0, colon);
    long long port = kDefaultCallbackPort;
    if (colon != std::string::npos) {
        const std::string portText = authority.substr(colon + 1);
        // Leading zeros pass up to five digits: "00080" is port 80, "000080" is refused. A colon
        // with nothing after it is refused too.
        if (!AllDigits(portText) || portText.size() > 5 || !ParseDecimal(portText, port) ||
            port < 1 || port > 65535) {
            return false;
        }
    }
    if (!network_layer::ParseDottedQuad(host, target.address)) {
        return false;
    }
    for (char c : path) {
        // Where char is signed, bytes from 0x80 up would be negative and be taken for control
        // bytes; the cast lets them through.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '<') {
            return false;
        }
    }
    target.ip = host;
    target.port = static_cast<int>(port);
    target.path = path;
    return true;
}
}  // namespace

bool ParseCallbackHeader(const std::string& value, std::vector<stCallbackTarget>& targets) {
    // Seven characters cannot even hold the opening bracket and scheme, which take eight.
    if (value.size() <= 7 || value.size() > kMaxCallbackHeaderBytes) {
        return false;
    }
    std::vector<stCallbackTarget> parsed;
    std::string::size_type pos = 0;
    for (;;) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) {
            ++pos;
        }
        if (pos == value.size()) {
            break;
        }
        stCallbackTarget target;
        // A fifth URL refuses the whole header instead of being ignored.
        if (parsed.size() == kMaxCallbackUrls || !ParseCallbackUrl(value, pos, target)) {
            return false;
        }
        parsed.push_back(target);
    }
    if (parsed.empty()) {
        return false;
    }
    targets.swap(parsed);
    return true;
}

// Only the text after the first '-' counts; the word before it is not checked. Results lie between
// 30 and 1800: "Second-10" gives 30, "Second-600" gives 600, "Second-86400" gives 1800, and
// "Second--5" is read as negative and gives 30.
int ParseTimeoutHeader(bool present, const std::string& value) {
    if (!present || value.empty()) {
        return kDefaultSubscriptionSeconds;
    }
    const std::string::size_type dash = value.find('-');
    if (dash == std::string::npos) {
        return kDefaultSubscriptionSeconds;
    }
    const std::string number = value.substr(dash + 1);
    if (boost::algorithm::iequals(number, kInfinite)) {
        return kMaxSubscriptionSeconds;
    }
    const bool negative = !number.empty() && number[0] == '-';
    const std::string digits = negative ? number.substr(1) : number;
    if (!AllDigits(digits)) {
        return kDefaultSubscriptionSeconds;
    }
    long long seconds = 0;
    if (!ParseDecimal(digits, seconds)) {
        // Too many digits for any clock: as long as we allow.
        return negative ? kMinSubscriptionSeconds : kMaxSubscriptionSeconds;
    }
    // Tested before the sign, so "-0" gets the maximum as well.
    if (seconds == 0) {
        return kMaxSubscriptionSeconds;  // "0" has meant "infinite" to some stacks
    }
    if (negative) {
        return kMinSubscriptionSeconds;
    }
    return static_cast<int>(std::min<long long>(
        std::max<long long>(seconds, kMinSubscriptionSeconds), kMaxSubscriptionSeconds));
}

bool IsCallbackAllowed(const std::string& callbackIp, const std::string& localIp,
                       const std::string& netmask) {
    unsigned int callback = 0;
    unsigned int local = 0;
    if (!ParseIPv4(callbackIp, callback) || !ParseIPv4(localIp, local)) {
        return false;
    }
    unsigned int mask = 0;
    if (netmask.empty()) {
        if ((local & kLoopbackMask) != kLoopbackNet) {
            return false;
        }
        return (callback & kLoopbackMask) == kLoopbackNet;
    }
    // A zero mask would make every address compare as being on the same subnet.
    if (!ParseIPv4(netmask, mask) || mask == 0) {
        return false;
    }
    if ((callback & mask) != (local & mask)) {
        return false;
    }
    // /31 and /32 have no network or broadcast address (RFC 3021).
    if (~mask > 1u) {
        // With a /24 mask ~mask is 255, so host parts 0 and 255 are refused and 1 to 254 pass.
        const unsigned int host = callback & ~mask;
        if (host == 0 || host == ~mask) {
            return false;
        }
    }
    return true;
}

std::string EventRequestPath(const std::string& uri) {
    if (boost::algorithm::istarts_with(uri, "http://")) {
        // Searching from index 7 skips the two slashes of the scheme.
        const std::string::size_type slash = uri.find('/', 7);
        return slash == std::string::npos ? std::string("/") : uri.substr(slash);
    }
    return uri;
}

bool EventUrlMatches(const std::string& registered, const std::string& path) {
    if (path.empty() || path.size() > registered.size() ||
        !boost::algorithm::ends_with(registered, path)) {
        return false;
    }
    if (path.size() == registered.size() || path[0] == '/') {
        return true;
    }
    // The character just before the suffix must be a slash. For "/dev/evt/cds" and "cds" the index
    // is 12 - 3 - 1 = 8, a '/'; for "ds" it is 9, a 'c'. The path is the shorter string here, so
    // the index cannot drop below 0.
    return registered[registered.size() - path.size() - 1] == '/';
}

}  // namespace cd_control
}  // namespace vrx_upnp
