#include "utils/StringUtils.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "utils/Log.h"
#include "utils/StrictNumber.h"

using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::UTILS;

namespace vrx_upnp {
namespace utils {

namespace {

constexpr const char* kWhiteSpace = " \t\f\v\n\r";
constexpr const char* kHttpScheme = "http://";
constexpr std::size_t kHttpSchemeLength = 7;
constexpr int kInvalidInput = 3001;

}  // namespace

void StringUtils::TrimStringOnLeft(std::string& s) {
    // For an all-blank string the search gives npos, which as a count erases everything.
    s.erase(0, s.find_first_not_of(kWhiteSpace));
}

void StringUtils::TrimStringOnRight(std::string& s) {
    const std::size_t last = s.find_last_not_of(kWhiteSpace);
    s.erase(last == std::string::npos ? 0 : last + 1);
}

// Folds only A to Z, independent of the locale; other bytes must match exactly. Lengths are
// explicit, so neither string needs a terminator.
bool StringUtils::EqualsIgnoreCase(const char* a, std::size_t a_length, const char* b,
                                   std::size_t b_length) {
    if (a_length != b_length) {
        return false;
    }
    for (std::size_t i = 0; i < a_length; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x + ('a' - 'A'));
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y + ('a' - 'A'));
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string_view StringUtils::Trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return std::string_view();
    }
    return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

void StringUtils::TrimString(std::string& s) {
    TrimStringOnLeft(s);
    TrimStringOnRight(s);
}

// Finds needle within the first length bytes of haystack, which needs no terminator. An empty
// needle counts as not found.
const char* StringUtils::StrNStr(const char* haystack, unsigned int length, const char* needle) {
    if (haystack == nullptr || needle == nullptr || needle[0] == '\0') {
        return nullptr;
    }
    const std::size_t needle_length = std::strlen(needle);
    if (length < needle_length) {
        return nullptr;
    }
    // memchr for the first byte keeps the scan fast on long bodies.
    const char* p = haystack;
    // The last place a match can start: with length 10 and a needle of 3, offset 7. Stopping there
    // keeps memcmp inside the buffer.
    const char* const last = haystack + (length - needle_length);
    while (p <= last) {
        // The extra 1 includes last itself in the scan.
        const void* hit = std::memchr(p, needle[0], static_cast<std::size_t>(last - p) + 1);
        if (hit == nullptr) {
            return nullptr;
        }
        p = static_cast<const char*>(hit);
        if (std::memcmp(p, needle, needle_length) == 0) {
            return p;
        }
        ++p;
    }
    return nullptr;
}

char* StringUtils::StrNStr(char* haystack, unsigned int length, const char* needle) {
    return const_cast<char*>(StrNStr(static_cast<const char*>(haystack), length, needle));
}

// Copies up to the first zero byte, so anything after an embedded one is left out. An empty string
// gives null without a log line.
char* StringUtils::GetValue(const std::string& s) {
    if (s.empty()) {
        return nullptr;
    }
    const std::size_t length = std::strlen(s.c_str());
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Memory allocation failed");
        return nullptr;
    }
    std::memcpy(copy, s.c_str(), length + 1);
    return copy;
}

char* StringUtils::StrDup(const char* s) {
    if (s == nullptr || s[0] == '\0') {
        VRX_LOG(UTILS, LEVEL_E, "Invalid input");
        return nullptr;
    }
    const std::size_t length = std::strlen(s);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Memory allocation failed");
        return nullptr;
    }
    std::memcpy(copy, s, length + 1);
    return copy;
}

// Splits "//tv:8080/d" into "tv", 8080 and "/d"; whatever precedes the slashes is ignored. The
// port is required, and a missing path becomes "/".
int StringUtils::ParseURI(const std::string& uri, std::string& host, int& port, std::string& path) {
    const std::size_t slashes = uri.find("//");
    if (slashes == std::string::npos) {
        return 0;
    }
    const std::size_t host_begin = slashes + 2;
    const std::size_t colon = uri.find(':', host_begin);
    if (colon == std::string::npos) {
        return 0;
    }
    host = uri.substr(host_begin, colon - host_begin);
    const std::size_t slash = uri.find('/', colon);
    std::string port_text;
    std::string new_path;
    if (slash != std::string::npos) {
        port_text = uri.substr(colon + 1, slash - colon - 1);
        new_path = uri.substr(slash);
    } else {
        port_text = uri.substr(colon + 1);
        new_path = "/";
    }
    int value = 0;
    if (!ParseDecimal(port_text, value)) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid String");
        return 0;
    }
    // Written only once the number has parsed, so a bad port leaves port and path unchanged.
    port = value;
    path = new_path;
    return 1;
}

// More lenient than ParseURI: the scheme and the port are both optional, and the port is returned
// as text without being checked.
int StringUtils::ParseRelayURI(const std::string& uri, std::string& host, std::string& port,
                               std::string& path) {
    if (uri.empty()) {
        return 1;
    }
    const std::size_t start = uri.compare(0, kHttpSchemeLength, kHttpScheme) == 0 ? 7 : 0;
    const std::size_t slash = uri.find('/', start);
    const std::size_t end = slash == std::string::npos ? uri.size() : slash;
    const std::size_t colon = uri.find(':', start);
    // A colon after the first slash belongs to the path: "tv/a:b" gives host "tv", port "80" and
    // path "/a:b".
    if (colon != std::string::npos && colon < end) {
        port = uri.substr(colon + 1, end - colon - 1);
        host = uri.substr(start, colon - start);
    } else {
        port = "80";
        host = uri.substr(start, end - start);
    }
    path = slash == std::string::npos ? std::string("/") : uri.substr(end);
    return 0;
}

void StringUtils::EscapeURI(const std::string& in, std::string& out) {
    if (in.empty()) {
        VRX_LOG(UTILS, LEVEL_E, "Empty String");
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string result;
    // The worst case is three characters for each input byte.
    result.reserve(in.size() * 3);
    for (const char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        const bool keep =
            (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b < 0x20;
        // Reserved punctuation is escaped too, so '/' becomes %2F. This suits a single component,
        // not a whole URI whose separators must survive.
        if (keep) {
            result.push_back(ch);
        } else {
            result.push_back('%');
            result.push_back(kHex[b >> 4]);
            result.push_back(kHex[b & 0x0F]);
        }
    }
    // Swapped in at the end, so in and out may be the same string.
    out.swap(result);
}

// Resolves uri in one of three ways: kept if it already has the http scheme, joined to a base if
// relative, or put after the base or the ip and port if it starts with '/'. An empty ip is refused
// even where it would not be used.
int StringUtils::GetAbsoluteUri(const std::string& uri, const std::string& base_url,
                                const std::string& ip, const int& port,
                                const std::string& fallback_base, std::string& out) {
    if (uri.empty() || ip.empty()) {
        VRX_LOG(UTILS, LEVEL_D, "Invalid input");
        return kInvalidInput;
    }
    if (uri[0] != '/') {
        if (boost::algorithm::istarts_with(uri, kHttpScheme)) {
            out = uri;
        } else if (!base_url.empty()) {
            out = base_url + "/" + uri;
        } else {
            out = fallback_base + "/" + uri;
        }
        return 0;
    }
    if (!base_url.empty() && base_url.back() == '/') {
        // Drops one of the two slashes, so "b/" and "/a" give "b/a".
        out = base_url + uri.substr(1);
    } else if (!base_url.empty()) {
        out = base_url + uri;
    } else {
        out = "http://" + ip + ":" + std::to_string(port) + uri;
    }
    return 0;
}

// Multiplies by 33 and XORs in each byte, wrapping at 32 bits. "ab" gives 97, then 97 * 33 = 3201,
// and 3201 XOR 98 = 3299, returned as decimal text.
int StringUtils::GetHashValue(const std::string& in, std::string& out) {
    uint32_t value = 0;
    for (const char ch : in) {
        // The cast keeps bytes above 0x7F from being sign-extended into the upper bits.
        value = (value * 33u) ^ static_cast<unsigned char>(ch);
    }
    // Zero means no hash, as for an empty input, and out is left unchanged.
    if (value == 0) {
        return 0;
    }
    out = std::to_string(value);
    return 1;
}

}  // namespace utils
}  // namespace vrx_upnp
