#ifndef VRX_UTILS_STRINGUTILS_H
#define VRX_UTILS_STRINGUTILS_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

// Stateless, reentrant helpers on byte strings and URLs. White space means
// the six bytes " \t\f\v\n\r". Heap copies are NUL-terminated, come from
// malloc and are released by the caller with free.
class VRX_API StringUtils {
  public:
    static void TrimStringOnLeft(std::string& s);
    static void TrimStringOnRight(std::string& s);
    static void TrimString(std::string& s);
    // `s` without the white space TrimString removes: a view, no copy.
    static std::string_view Trimmed(std::string_view s);
    // Whether `a` and `b` are equal when ASCII letters are compared without
    // case (header names and tokens): no locale, so no facet look-up per
    // byte, and bytes above 0x7f compare as they are.
    static bool EqualsIgnoreCase(const char* a, std::size_t a_length, const char* b,
                                 std::size_t b_length);
    static bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
        return EqualsIgnoreCase(a.data(), a.size(), b.data(), b.size());
    }
    static bool EqualsIgnoreCase(const std::string& a, const char* b) {
        return EqualsIgnoreCase(a.data(), a.size(), b, std::strlen(b));
    }

    // First occurrence of `needle` (without its NUL) lying wholly within the
    // first `length` bytes of `haystack`, which need not be NUL-terminated
    // and may hold NUL bytes. Null for a null haystack, a null or empty
    // needle, or a `length` shorter than the needle.
    static const char* StrNStr(const char* haystack, unsigned int length, const char* needle);
    static char* StrNStr(char* haystack, unsigned int length, const char* needle);

    // Heap copy of `s` up to its first NUL; null when `s` is empty or
    // memory runs out.
    static char* GetValue(const std::string& s);
    // Heap copy of `s`; null for a null or empty `s` or when memory runs out.
    static char* StrDup(const char* s);

    // Splits "scheme://host:port[/path]" (the port is required). 1 on
    // success; 0 on failure. `host` is written as soon as it is found;
    // `port` and `path` ("/" when absent) only on success.
    static int ParseURI(const std::string& uri, std::string& host, int& port, std::string& path);
    // Splits "[http://]host[:port][/path]"; the port defaults to "80" and
    // the path to "/". The scheme test is case-sensitive. 0, or 1 for an
    // empty `uri` (nothing written).
    static int ParseRelayURI(const std::string& uri, std::string& host, std::string& port,
                             std::string& path);
    // `out` = `in` with every byte other than digits, ASCII letters and
    // control bytes below 0x20 written as "%XX". An empty `in` leaves `out`
    // untouched.
    static void EscapeURI(const std::string& in, std::string& out);
    // Absolute URL for a possibly relative `uri`, against `base_url`, else
    // against http://ip:port (absolute path) or `fallback_base` (relative).
    // 0, or 3001 for an empty `uri` or `ip` (`out` untouched).
    static int GetAbsoluteUri(const std::string& uri, const std::string& base_url,
                              const std::string& ip, const int& port,
                              const std::string& fallback_base, std::string& out);
    // Decimal text of the 32-bit hash h = (h * 33) ^ byte. 1; 0 with `out`
    // untouched when `in` is empty or the hash is 0.
    static int GetHashValue(const std::string& in, std::string& out);
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
