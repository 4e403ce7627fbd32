/*
 * Translates between HTTP method text and its enum value, and turns status codes into reason
 * phrases. Both method lookups share one table whose order must match the enum, since a position
 * found in one direction is used as an index in the other. The tables are constant and hold string
 * literals, so calls share no mutable state and can come in any order.
 */
#include "utils/HTTPStatus.h"

#include <cstddef>

namespace vrx_upnp {
namespace utils {

namespace {

// Indexed by HTTPRequest.
constexpr const char* kMethods[] = {"GET",       "HEAD",        "POST",     "NOTIFY",
                                    "SUBSCRIBE", "UNSUBSCRIBE", "M-SEARCH", "UNKNOWN"};
constexpr std::size_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);

struct StatusPhrase {
    unsigned int code;
    const char* phrase;
};

// Searched linearly with the first match winning, so entries need no sorting, but a second entry
// for the same code would never be reached.
constexpr StatusPhrase kStatusPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Checkpoint"},
    {122, "Request-URI too long"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect"},
    {308, "Resume Incomplete"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
};

// Phrase of a code's class, for codes missing from the table; index code / 100.
constexpr const char* kClassPhrases[] = {
    nullptr, "Continue", "OK", "Multiple Choices", "Bad Request", "Internal Server Error"};

}  // namespace

HTTPRequest GetRequestType(const std::string& method) {
    // Stops before the last entry, the "UNKNOWN" placeholder; unmatched text falls through to the
    // return below.
    for (std::size_t i = 0; i < kMethodCount - 1; ++i) {
        if (method == kMethods[i]) {
            return static_cast<HTTPRequest>(i);
        }
    }
    return HTTP_UNKNOWN;
}

const char* GetRequestString(HTTPRequest type) {
    // As unsigned, a negative value becomes a huge index, so the single upper-bound test below
    // rejects it too.
    const auto index = static_cast<unsigned int>(type);
    return index < kMethodCount ? kMethods[index] : kMethods[HTTP_UNKNOWN];
}

const char* GetStatusString(unsigned int code) {
    // Keeps code / 100 within 1 to 5, so the fallback below never reads the null slot 0 or past
    // the array's end.
    if (code < 100 || code >= 600) {
        return "UNKNOWN";
    }
    for (const StatusPhrase& s : kStatusPhrases) {
        if (s.code == code) {
            return s.phrase;
        }
    }
    // For example, 299 has no table entry, and 299 / 100 = 2 selects "OK".
    return kClassPhrases[code / 100];
}

}  // namespace utils
}  // namespace vrx_upnp
