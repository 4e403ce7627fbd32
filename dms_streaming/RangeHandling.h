#ifndef VRX_DMS_STREAMING_RANGEHANDLING_H
#define VRX_DMS_STREAMING_RANGEHANDLING_H

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include "utils/Export.h"

// Byte ranges of a GET request (RFC 7233 "Range: bytes=..."), as pure
// functions of the header value and the file size.

namespace mediasharedevice {
namespace dms_streaming {

// One parsed range. Type 0 "first-last", 1 "first-" (end 0), 2 "-suffix"
// (start 0, end = suffix length), 3 "first-last" with first == last.
struct VRX_API stRangeInfo {
    long long start = 0;
    long long end = 0;
    int type = 0;
};

enum RangeType {
    kRangeFirstLast = 0,
    kRangeFirstOpen = 1,
    kRangeSuffix = 2,
    kRangeSingle = 3,
};

// How the answer is shaped: the whole file, the ranges merged into one
// span, or only the first range.
enum ResponseKind {
    kWholeFile = 1,
    kMergedSpan = 3,
    kFirstRangeOnly = 4,
};

// The span a response sends: status 200, 206, 400 or 416; `start` and
// `end` inclusive; `content_length` 0 means no Content-Length field;
// `content_range` tells whether a Content-Range field goes with it.
struct VRX_API stRangeSpan {
    int status = 200;
    long long start = 0;
    long long end = -1;
    long long content_length = 0;
    bool content_range = false;
};

// Removes leading and trailing " \t\f\v\n\r".
VRX_API void TrimString(std::string& value);

// Parses `value` into `list` in request order. Returns 200; 400 without
// "bytes=", for a piece without '-', or first-last with last < first; 416
// for a number that does not convert. Ranges before a failure stay.
VRX_API int GetRangeList(std::string_view value, std::list<stRangeInfo>& list);

// 1 for an empty list; 4 if a range after the first is a suffix or ends
// before it starts (a "first-" with first > 0); else 3.
VRX_API int FindResponseByRangeList(const std::list<stRangeInfo>& list);

// Merges all ranges; `start` -1 marks a leading suffix, `end` -1 an open
// end (a "first-" anywhere, or a range after the first that ends before
// the end so far). A single range keeps its own end. False for an empty
// list.
VRX_API bool GetMergedRangeValues(const std::list<stRangeInfo>& list, long long& start,
                                  long long& end);

// Chooses status, span and length for a file of `file_size` bytes.
VRX_API stRangeSpan ResolveRangeSpan(const std::list<stRangeInfo>& list, long long file_size);

// A Content-Range value, held inline: no heap copy per range answer.
struct VRX_API ContentRangeText {
    // "bytes " and three numbers of at most 20 characters ("-" and 19
    // digits) with the '-' and '/' between them.
    static constexpr std::size_t kMaxLength = 6 + 3 * 20 + 2;
    char text[kMaxLength];
    std::size_t length = 0;
    std::string_view view() const { return std::string_view(text, length); }
};

// "bytes first-last/total".
VRX_API ContentRangeText FormContentRange(long long start, long long end, long long total);

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
