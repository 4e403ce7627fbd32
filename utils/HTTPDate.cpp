#include "utils/HTTPDate.h"

#include <chrono>
#include <climits>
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

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's
// civil_from_days), in 64 bits: gmtime_r would be limited to time_t.
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
    days += 719468;
    std::int64_t const era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t const doe = days - era * 146097;
    std::int64_t const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

int FormatHTTPDate(std::int64_t seconds, std::string& date) {
    constexpr std::int64_t kSecondsPerDay = 86400;
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    std::int64_t year = 0;
    int month = 0;
    int mday = 0;
    CivilFromDays(days, year, month, mday);
    // Where gmtime_r gives up: the year does not fit struct tm.
    if (year - 1900 > INT_MAX || year - 1900 < INT_MIN) {
        VRX_LOG(UTILS, LEVEL_E, "Error in getting the local time");
        return 3003;
    }
    if (year < 0 || year > 9999) {
        VRX_LOG(UTILS, LEVEL_E, "strftime failed!");
        return 3003;
    }
    // 1970-01-01 was a Thursday.
    int const wday = static_cast<int>(((days % 7) + 11) % 7);
    int const hour = static_cast<int>(rest / 3600);
    int const minute = static_cast<int>(rest / 60 % 60);
    int const second = static_cast<int>(rest % 60);
    char buffer[kMaxDateLength];
    int const length = std::snprintf(buffer, sizeof(buffer), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                     kDayNames[wday], mday, kMonthNames[month - 1],
                                     static_cast<int>(year), hour, minute, second);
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
    // system_clock counts in 64 bits where time_t has 32.
    std::int64_t const now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return FormatHTTPDate(now, date);
}

}  // namespace utils
}  // namespace vrx_upnp
