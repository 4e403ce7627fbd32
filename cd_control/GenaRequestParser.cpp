/*
 * Turns the text of GENA headers into checked values: a callback target, a duration in seconds,
 * and a yes or no on whether a callback address lies on the local subnet. The parsers share two
 * small helpers, one that insists on plain digits and one that converts them with a length limit,
 * and both the callback and the subnet check rest on the same IPv4 conversion. A callback target
 * or an address is written only after its checks have passed, so a caller must look at the result
 * first.
 */
#include "cd_control/GenaRequestParser.h"

#include <algorithm>
#include <charconv>

#include <boost/algorithm/string/predicate.hpp>

namespace vrx_upnp {
namespace cd_control {

namespace {
constexpr char kCallbackScheme[] = "<http://";
constexpr char kInfinite[] = "infinite";
constexpr unsigned int kLoopbackNet = 0x7F000000u;
constexpr unsigned int kLoopbackMask = 0xFF000000u;

// Whole-field decimal conversion, range checked.
bool ParseDecimal(const std::string& text, long long& out) {
    // Any 18 digits fit a long long, so the conversion cannot overflow.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    const char* last = text.data() + text.size();
    auto result = std::from_chars(text.data(), last, out);
    // The whole text must be consumed: "12a" stops at the 'a' and fails.
    return result.ec == std::errc() && result.ptr == last;
}

// Run before ParseDecimal because from_chars would accept a leading minus sign.
bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

bool ParseIPv4(const std::string& text, unsigned int& address) {
    unsigned int value = 0;
    std::string::size_type start = 0;
    for (int field = 0; field < 4; ++field) {
        std::string::size_type end = text.find('.', start);
        // The last field runs to the end of the text, so "1.2.3.4.5" leaves "4.5" here and fails
        // the digit test.
        if (field == 3) {
            end = text.size();
        } else if (end == std::string::npos) {
            return false;
        }
        const std::string part = text.substr(start, end - start);
        long long number = 0;
        if (!AllDigits(part) || part.size() > 3 || !ParseDecimal(part, number) || number > 255) {
            return false;
        }
        value = (value << 8) | static_cast<unsigned int>(number);
        start = end + 1;
    }
    address = value;
    return true;
}

bool ParseCallbackHeader(const std::string& value, stCallbackTarget& target) {
    if (value.size() <= 7 || value.size() > kMaxCallbackHeaderBytes) {
        return false;
    }
    if (static_cast<std::size_t>(std::count(value.begin(), value.end(), '<')) > kMaxCallbackUrls) {
        return false;
    }
    if (!boost::algorithm::istarts_with(value, kCallbackScheme)) {
        return false;
    }
    const std::string::size_type close = value.find('>');
    // The value starts with '<', so close + 1 is the length of the first URL with its brackets.
    if (close == std::string::npos || close + 1 > kMaxCallbackUrlBytes) {
        return false;
    }
    const std::string url =
        value.substr(sizeof(kCallbackScheme) - 1, close - (sizeof(kCallbackScheme) - 1));
    const std::string::size_type colon = url.find(':');
    const std::string::size_type slash = url.find('/');
    if (colon == std::string::npos || slash == std::string::npos || slash < colon) {
        return false;
    }
    const std::string host = url.substr(0, colon);
    const std::string portText = url.substr(colon + 1, slash - colon - 1);
    const std::string path = url.substr(slash);
    unsigned int address = 0;
    long long port = 0;
    if (!ParseIPv4(host, address) || !AllDigits(portText) || !ParseDecimal(portText, port) ||
        port < 1 || port > 65535) {
        return false;
    }
    for (char c : path) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control bytes.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) {
            return false;
        }
    }
    target.ip = host;
    target.port = static_cast<int>(port);
    target.path = path;
    return true;
}

int ParseTimeoutHeader(bool present, const std::string& value) {
    if (!present || value.empty()) {
        return kDefaultSubscriptionSeconds;
    }
    const std::string::size_type dash = value.find('-');
    if (dash == std::string::npos) {
        return kDefaultSubscriptionSeconds;
    }
    // Cut at the first dash: "Second-300" gives "300" and "Second--5" gives "-5". The word before
    // the dash is not checked.
    const std::string number = value.substr(dash + 1);
    if (boost::algorithm::iequals(number, kInfinite)) {
        return 0;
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
    if (negative) {
        return seconds == 0 ? 0 : kMinSubscriptionSeconds;
    }
    if (seconds == 0) {
        return 0;
    }
    // 10 becomes 30, 300 stays, and 100000 becomes 86400.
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
    // A zero mask would put every address on the local subnet.
    if (!ParseIPv4(netmask, mask) || mask == 0) {
        return false;
    }
    if ((callback & mask) != (local & mask)) {
        return false;
    }
    // /31 and /32 have no network or broadcast address (RFC 3021).
    if (~mask > 1u) {
        const unsigned int host = callback & ~mask;
        if (host == 0 || host == ~mask) {
            return false;
        }
    }
    return true;
}

}  // namespace cd_control
}  // namespace vrx_upnp
