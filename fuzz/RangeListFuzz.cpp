// Range header values from the wire: parse, classify, merge and resolve
// against a file size taken from the input, checking that a resolved span
// always lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "dms_streaming/RangeHandling.h"
#include "utils/PlatformLog.h"

namespace dms = mediasharedevice::dms_streaming;

namespace {
void Quiet(int, const char*, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vrx_utils::platform::SetLogSink(&Quiet);
    if (size < sizeof(uint64_t)) {
        return 0;
    }
    uint64_t raw_size;
    std::memcpy(&raw_size, data, sizeof raw_size);
    // Sizes up to 2^40: beyond 4 GiB, well inside signed 64-bit arithmetic.
    long long file_size = static_cast<long long>(raw_size & ((1ULL << 40) - 1));
    std::string value(reinterpret_cast<const char*>(data) + sizeof raw_size,
                      size - sizeof raw_size);

    std::list<dms::stRangeInfo> ranges;
    int status = dms::GetRangeList(value, ranges);
    if (status != 200 && status != 400 && status != 416) {
        std::abort();
    }
    if (status != 200) {
        return 0;
    }
    int kind = dms::FindResponseByRangeList(ranges);
    if (kind != 1 && kind != 3 && kind != 4) {
        std::abort();
    }
    long long start = 0;
    long long end = 0;
    dms::GetMergedRangeValues(ranges, start, end);
    dms::stRangeSpan span = dms::ResolveRangeSpan(ranges, file_size);
    if (span.status == 206) {
        if (span.start < 0 || span.end < span.start || span.end >= file_size) {
            std::abort();
        }
        if (span.content_length != 0 && span.content_length != span.end - span.start + 1) {
            std::abort();
        }
        dms::FormContentRange(span.start, span.end, file_size);
    }
    return 0;
}
