#ifndef VRX_UTILS_HTTPDATE_H
#define VRX_UTILS_HTTPDATE_H

#include <cstdint>
#include <string>
#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

// The current time as an RFC 7231 IMF-fixdate, "Mon, 02 Jan 2012 03:04:05
// GMT": English names and GMT whatever the process locale or time zone.
// 0 success, 1 allocation failure, 3003 clock failure.
VRX_API int Generate_CurrentDate(std::string& date);

// Same text for `seconds` since the epoch; 3003 when the time cannot be
// represented as a four-digit year. 64-bit seconds on every target, also
// where time_t is 32 bits (ARMv7), so dates after 2038 format correctly.
VRX_API int FormatHTTPDate(std::int64_t seconds, std::string& date);

}  // namespace utils
}  // namespace vrx_upnp

#endif
