#ifndef VRX_TESTS_SUPPORT_SLICEFEED_H
#define VRX_TESTS_SUPPORT_SLICEFEED_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vrx_test {

// Everything a caller can observe of one parse run.
struct ParseOutcome {
    int result = 0;  // the first non-zero result, else 0
    int stage = 0;
    int state = 0;
    unsigned int encoding_type = 0;
    std::string start_line;
    std::string uri;
    int request_type = 0;
    unsigned int status_code = 0;
    int major = 0;
    int minor = 0;
    bool is_request = false;
    uint64_t content_length = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // taken with ReadBody after every slice, as sessions do

    bool operator==(const ParseOutcome& other) const;
    bool operator!=(const ParseOutcome& other) const { return !(*this == other); }
};

std::ostream& operator<<(std::ostream& os, const ParseOutcome& o);

// Feeds `input` cut before each offset in `cuts` (ascending) through
// HTTPParser::Parse with the calling protocol: reset the parsing status
// after every 0 result, stop at a non-zero result or once the state is no
// longer in progress. Every slice sits in a heap block of exactly its size,
// so a read outside it is caught by AddressSanitizer.
ParseOutcome FeedSlices(const std::string& input, const std::vector<std::size_t>& cuts);
ParseOutcome FeedWhole(const std::string& input);
ParseOutcome FeedByteAtATime(const std::string& input);

// Feeds `input` whole, cut once at every split point (a stride of them for
// long inputs), in slices of 2, 3 and 7 bytes, and one byte at a time, and
// adds a gtest failure for every feed whose outcome differs from the whole
// feed. Log output is discarded meanwhile. Returns the whole feed's outcome.
ParseOutcome FeedAllWays(const std::string& input);

}  // namespace vrx_test

#endif
