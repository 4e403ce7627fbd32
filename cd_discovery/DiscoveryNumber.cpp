/*
 * Converts a complete decimal text to int with std::from_chars, which ignores the locale.
 */
#include "cd_discovery/DiscoveryNumber.h"

#include <charconv>

namespace vrx_upnp {
namespace cd_discovery {

bool ParseDecimalInt(const std::string& text, int& out) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes "-" but not "+", so "+" is skipped by hand; "+-5" must then be refused or
    // it would read as -5.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') {
            return false;
        }
    }
    if (first == last) {
        return false;
    }
    int value = 0;
    auto result = std::from_chars(first, last, value);
    // Refuses "2147483648" by the error code and "12a" by the unread rest.
    if (result.ec != std::errc() || result.ptr != last) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
