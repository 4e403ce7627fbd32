#include "utils/HTTPDate.h"

#include <cstdio>
#include <new>

#include "utils/Log.h"

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::UTILS;

namespace vrx_upnp {
namespace utils {

namespace {

// Fixed tables instead of strftime's %a and %b: those follow LC_TIME, and
// RFC 7231 requires the English names whatever locale the host has set.
constexpr char const* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr char const* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kMaxDateLength = 80;

}  // namespace

int FormatHTTPDate(std::time_t seconds, std::string& date) {
    std::tm utc;
    // gmtime_r ignores TZ and is re-entrant.
    if (gmtime_r(&seconds, &utc) == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Error in getting the local time");
        return 3003;
    }
    int const year = utc.tm_year + 1900;
    if (year < 0 || year > 9999 || utc.tm_wday < 0 || utc.tm_wday > 6 || utc.tm_mon < 0 ||
        utc.tm_mon > 11) {
        VRX_LOG(UTILS, LEVEL_E, "strftime failed!");
        return 3003;
    }
    char buffer[kMaxDateLength];
    int const length = std::snprintf(buffer, sizeof(buffer), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                     kDayNames[utc.tm_wday], utc.tm_mday, kMonthNames[utc.tm_mon],
                                     year, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (length <= 0 || length >= kMaxDateLength) {
        VRX_LOG(UTILS, LEVEL_E, "strftime failed!");
        return 3003;
    }
    try {
        date.assign(buffer, static_cast<size_t>(length));
    } catch (std::bad_alloc const&) {
        VRX_LOG(UTILS, LEVEL_E, "malloc failed!");
        return 1;
    }
    return 0;
}

int Generate_CurrentDate(std::string& date) {
    std::time_t const now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        VRX_LOG(UTILS, LEVEL_E, "Error in getting the time");
        return 3003;
    }
    return FormatHTTPDate(now, date);
}

}  // namespace utils
}  // namespace vrx_upnp
