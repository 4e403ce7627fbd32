#ifndef VRX_UTILS_STRICTNUMBER_H
#define VRX_UTILS_STRICTNUMBER_H

// The one conversion of numbers from the wire. Every reader of a field
// uses it, so that two readers never disagree on what a field says (a
// parser that frames a body by one value while the record reports another
// is how requests are smuggled, RFC 7230 3.3.3).

#include <charconv>
#include <string>
#include <system_error>
#include <type_traits>

namespace vrx_upnp {
namespace utils {

// Whole-field decimal conversion: an optional '+' (or '-' for a signed
// `T`), then decimal digits and nothing else, in the range of `T`. No
// blanks. False leaves `out` unchanged; a minus sign for an unsigned `T`
// is refused rather than wrapped.
template <typename T>
bool ParseDecimal(const char* text, std::size_t length, T& out) {
    static_assert(std::is_integral<T>::value, "integral types only");
    const char* begin = text;
    const char* const end = text + length;
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && (*begin == '-' || *begin == '+')) {
            return false;
        }
    } else if (begin != end && *begin == '-' && !std::is_signed<T>::value) {
        return false;
    }
    if (begin == end) {
        return false;
    }
    T value{};
    const std::from_chars_result r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr != end) {
        return false;
    }
    out = value;
    return true;
}

template <typename T>
bool ParseDecimal(const std::string& text, T& out) {
    return ParseDecimal(text.data(), text.size(), out);
}

// 0..15 for a hexadecimal digit of either case, -1 for any other byte.
// Locale-free, unlike isxdigit.
constexpr int HexDigitValue(char c) {
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : -1;
}

}  // namespace utils
}  // namespace vrx_upnp

#endif
