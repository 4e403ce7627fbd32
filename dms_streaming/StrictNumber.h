#ifndef VRX_DMS_STREAMING_STRICTNUMBER_H
#define VRX_DMS_STREAMING_STRICTNUMBER_H

#include <charconv>
#include <string>

namespace mediasharedevice {
namespace dms_streaming {

// Whole-field signed decimal conversion of a number from the wire: no
// blanks, no '+', range checked. False leaves `out` unspecified.
inline bool ParseInt64(const std::string& text, long long& out) {
    if (text.empty()) {
        return false;
    }
    const char* last = text.data() + text.size();
    auto result = std::from_chars(text.data(), last, out);
    return result.ec == std::errc() && result.ptr == last;
}

}  // namespace dms_streaming
}  // namespace mediasharedevice

#endif
