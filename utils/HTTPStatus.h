#ifndef VRX_UTILS_HTTPSTATUS_H
#define VRX_UTILS_HTTPSTATUS_H

#include <string>
#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

// Request type of an HTTP message; the values index the method table.
enum HTTPRequest {
    HTTP_GET = 0,
    HTTP_HEAD = 1,
    HTTP_POST = 2,
    HTTP_NOTIFY = 3,
    HTTP_SUBSCRIBE = 4,
    HTTP_UNSUBSCRIBE = 5,
    HTTP_MSEARCH = 6,
    HTTP_UNKNOWN = 7,
};

// The type whose method text equals `method` exactly (case-sensitive);
// HTTP_UNKNOWN when none does.
VRX_API HTTPRequest GetRequestType(const std::string& method);

// "GET", "HEAD", "POST", "NOTIFY", "SUBSCRIBE", "UNSUBSCRIBE", "M-SEARCH",
// or "UNKNOWN" for any other value. The text lives for the whole process.
VRX_API const char* GetRequestString(HTTPRequest type);

// Reason phrase of `code`. A code missing from the table gets the phrase of
// its class (1xx "Continue", 2xx "OK", 3xx "Multiple Choices",
// 4xx "Bad Request", 5xx "Internal Server Error"); below 100 or from 600 up
// the result is "UNKNOWN". The text lives for the whole process.
VRX_API const char* GetStatusString(unsigned int code);

}  // namespace utils
}  // namespace vrx_upnp

#endif
