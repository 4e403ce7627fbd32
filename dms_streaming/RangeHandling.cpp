#include "dms_streaming/RangeHandling.h"

#include <algorithm>
#include <charconv>

#include "utils/Log.h"
#include "utils/StrictNumber.h"
#include "utils/StringUtils.h"

namespace mediasharedevice {
namespace dms_streaming {

namespace {

using vrx_utils::log::ADAPTATION;
using vrx_utils::log::LEVEL_E;

constexpr const char* kBytesUnit = "bytes=";

// RFC 7233 2.1: a byte position is 1*DIGIT, without a sign.
bool ParseBytePos(std::string_view text, long long& out) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9' &&
           vrx_upnp::utils::ParseDecimal(text.data(), text.size(), out);
}

}  // namespace

void TrimString(std::string& value) {
    vrx_upnp::utils::StringUtils::TrimString(value);
}

int GetRangeList(std::string_view value, std::list<stRangeInfo>& list) {
    const std::string_view::size_type unit = value.find(kBytesUnit);
    if (unit == std::string_view::npos) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Invalid Range unit");
        return 400;
    }
    const std::string_view ranges = vrx_upnp::utils::StringUtils::Trimmed(
        value.substr(unit + std::char_traits<char>::length(kBytesUnit)));
    // Split at ',', empty pieces skipped; views, no copy per piece.
    for (std::string_view::size_type from = 0; from <= ranges.size();) {
        std::string_view::size_type comma = ranges.find(',', from);
        if (comma == std::string_view::npos) {
            comma = ranges.size();
        }
        const std::string_view piece = ranges.substr(from, comma - from);
        from = comma + 1;
        if (piece.empty()) {
            continue;
        }
        const std::string_view::size_type dash = piece.find('-');
        if (dash == std::string_view::npos) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Invalid Range value");
            return 400;
        }
        stRangeInfo range;
        bool converted;
        if (dash == 0) {
            range.type = kRangeSuffix;
            converted = ParseBytePos(piece.substr(1), range.end);
        } else if (dash == piece.size() - 1) {
            range.type = kRangeFirstOpen;
            converted = ParseBytePos(piece.substr(0, dash), range.start);
        } else {
            range.type = kRangeFirstLast;
            converted = ParseBytePos(piece.substr(0, dash), range.start) &&
                        ParseBytePos(piece.substr(dash + 1), range.end);
        }
        if (!converted) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Invalid Val, can not convert to int");
            return 416;
        }
        if (range.type == kRangeFirstLast && range.end < range.start) {
            VRX_LOG(ADAPTATION, LEVEL_E, "Invalid Range limits, Start = [%lld], End = [%lld] \n",
                    range.start, range.end);
            return 400;
        }
        // Only "first-last" may name a single byte: "0-" (to the end) and
        // "-0" (an empty suffix) keep their forms, or "0-" would be read as
        // the first byte alone.
        if (range.type == kRangeFirstLast && range.start == range.end) {
            range.type = kRangeSingle;
        }
        list.push_back(range);
    }
    return 200;
}

int FindResponseByRangeList(const std::list<stRangeInfo>& list) {
    if (list.empty()) {
        return kWholeFile;
    }
    auto it = list.begin();
    for (++it; it != list.end(); ++it) {
        // An open range keeps end 0, so "0-99,200-" stops here, while "0-99,200-299" passes and is
        // merged.
        if (it->type == kRangeSuffix || it->end < it->start) {
            return kFirstRangeOnly;
        }
    }
    return kMergedSpan;
}

bool GetMergedRangeValues(const std::list<stRangeInfo>& list, long long& start, long long& end) {
    start = 0;
    end = 0;
    if (list.empty()) {
        return false;
    }
    const stRangeInfo& first = list.front();
    start = first.type == kRangeSuffix ? -1 : first.start;
    // The first range sets the end ("0-0" ends at byte 0, not at the end of
    // the file); an open end stays open; a later range that ends before
    // the end so far opens it.
    end = first.type == kRangeFirstOpen ? -1 : first.end;
    for (const stRangeInfo& r : list) {
        if (r.start < start && r.type != kRangeSuffix) {
            start = r.start;
        }
        if (end != -1 && (r.type == kRangeFirstOpen || r.end < end)) {
            end = -1;
        } else if (end != -1) {
            end = r.end;
        }
    }
    return true;
}

stRangeSpan ResolveRangeSpan(const std::list<stRangeInfo>& list, long long file_size) {
    stRangeSpan span;
    int kind = FindResponseByRangeList(list);
    if (kind == kWholeFile) {
        span.status = 200;
        span.start = 0;
        // An empty file gives end -1 and length 0.
        span.end = file_size - 1;
        span.content_length = file_size;
        return span;
    }
    if (kind == kFirstRangeOnly) {
        // Only the first range counts; the body ends with the connection.
        const stRangeInfo& first = list.front();
        span.status = 200;
        if (first.type == kRangeSuffix) {
            // A negative suffix selects nothing; the pump then ends at once.
            // One longer than the file selects all of it (RFC 7233 2.1):
            // a negative start would fail the seek and answer 200 with an
            // empty body, as if the file were empty.
            span.start =
                first.end < 0 ? file_size : (first.end > file_size ? 0 : file_size - first.end);
            span.end = file_size - 1;
        } else if (first.type == kRangeFirstOpen) {
            span.start = first.start;
            span.end = file_size - 1;
        } else {
            span.start = first.start;
            span.end = first.end;
        }
        return span;
    }

    long long start = 0;
    long long end = 0;
    GetMergedRangeValues(list, start, end);
    // With 1000 bytes, "200-" becomes 200 to 999, while "-300" arrives as start -1 and end 300 and
    // becomes 700 to 999.
    if (end == -1) {
        end = file_size - 1;
    } else if (start == -1) {
        // end holds the suffix length here; a negative one would overflow.
        start = end < 0 ? file_size : file_size - end;
        end = file_size - 1;
    }
    if (start < 0) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Invalid Start Seek Range!");
        span.status = 400;
        return span;
    }
    // An open range that starts at the file's end fails here as well: "1000-" on 1000 bytes gives
    // 1000 to 999.
    if (start >= file_size || end >= file_size || end < start) {
        VRX_LOG(ADAPTATION, LEVEL_E, "Invalid Start or End Seek Range!");
        span.status = 416;
        return span;
    }
    span.status = 206;
    span.start = start;
    span.end = end;
    // Both limits are inclusive: 700 to 999 is 300 bytes.
    span.content_length = end - start + 1;
    span.content_range = true;
    return span;
}

ContentRangeText FormContentRange(long long start, long long end, long long total) {
    // Formed without a printf on the path of every range answer.
    static constexpr char kUnit[] = "bytes ";
    ContentRangeText out;
    char* const stop = out.text + sizeof out.text;
    char* next = std::copy(kUnit, kUnit + sizeof kUnit - 1, out.text);
    auto number = [&](long long value, char after) {
        next = std::to_chars(next, stop, value).ptr;
        if (after != '\0' && next != stop) {
            *next++ = after;
        }
    };
    number(start, '-');
    number(end, '/');
    number(total, '\0');
    out.length = static_cast<std::size_t>(next - out.text);
    return out;
}

}  // namespace dms_streaming
}  // namespace mediasharedevice
