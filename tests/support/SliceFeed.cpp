/*
 * Parses one HTTP message under many different splits and reports any split whose outcome differs
 * from that of the unsplit message. FeedSlices does the parsing: it starts each run with a fresh
 * HTTPInfo, hands over the slices in order and ends by copying what the parser left into a
 * ParseOutcome through Observe. The other feeds choose cut offsets for it, and FeedAllWays
 * compares the outcomes with gtest. The log sink is state shared with the parser, so it is swapped
 * for a discarding one within a scope and put back afterwards.
 */
#include "tests/support/SliceFeed.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <memory>

#include "utils/HTTPInfo.h"
#include "utils/HTTPParser.h"
#include "utils/PlatformLog.h"

using vrx_upnp::utils::HTTPInfo;
using vrx_upnp::utils::HTTPParser;
using vrx_upnp::utils::NameValue;
using vrx_upnp::utils::PARSING_CONTINUE;
using vrx_upnp::utils::STATE_IN_PROGRESS;

namespace vrx_test {

namespace {

// Beyond this size only a stride of the single cuts is tried: every cut
// costs a whole parse.
constexpr std::size_t kAllCutsLimit = 1024;
// An input of 2000 bytes gets 33 single cuts, at 1, 62, 123 and so on up to 1953, instead of 1999.
constexpr std::size_t kCutStride = 61;

// Size 7 with step 3 gives 3 and 6. The end of the input is left out because FeedSlices adds it,
// and a step at or above the size gives no cuts. The step must not be 0, or the loop would not
// advance.
std::vector<std::size_t> EvenCuts(std::size_t size, std::size_t step) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = step; at < size; at += step) {
        cuts.push_back(at);
    }
    return cuts;
}

// The parser logs on nearly every slice; a byte-at-a-time feed would
// flood the test output.
class QuietLog {
  public:
    // Scopes may nest: while FeedAllWays holds one, Observe opens another, which saves and
    // restores Discard, and the outer one brings back the sink that was there before.
    QuietLog() : previous_(vrx_utils::platform::SetLogSink(&Discard)) {}
    ~QuietLog() { vrx_utils::platform::SetLogSink(previous_); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

  private:
    static void Discard(int, const char*, const char*) {}
    vrx_utils::platform::LogSink previous_;
};

ParseOutcome Observe(HTTPInfo& info, int result, const std::string& body) {
    QuietLog quiet;  // the getters log when a field is empty
    ParseOutcome o;
    o.result = result;
    o.stage = info.GetStatus();
    o.state = info.GetState();
    o.encoding_type = info.GetEncodingType();
    info.GetStartLine(o.start_line);
    info.GetURI(o.uri);
    o.request_type = info.GetRequestType();
    o.status_code = info.GetStatusCode();
    info.GetHTTPVersion(o.major, o.minor);
    o.is_request = info.IsRequest();
    o.content_length = info.GetContentLength();
    std::vector<NameValue*> headers;
    info.GetHeader(headers);
    // Names and values are copied into strings, so the outcome outlives the HTTPInfo that
    // FeedSlices drops on return. Order and duplicates are kept and count in the comparison.
    for (const NameValue* h : headers) {
        o.headers.emplace_back(h->name, h->value);
    }
    o.body = body;
    return o;
}

}  // namespace

// A field added to ParseOutcome must be filled in Observe and compared here, or a difference in it
// goes unseen.
bool ParseOutcome::operator==(const ParseOutcome& b) const {
    return result == b.result && stage == b.stage && state == b.state &&
           encoding_type == b.encoding_type && start_line == b.start_line && uri == b.uri &&
           request_type == b.request_type && status_code == b.status_code && major == b.major &&
           minor == b.minor && is_request == b.is_request && content_length == b.content_length &&
           headers == b.headers && body == b.body;
}

std::ostream& operator<<(std::ostream& os, const ParseOutcome& o) {
    os << "{result " << o.result << ", stage " << o.stage << ", state " << o.state << ", encoding "
       << o.encoding_type << ", start line \"" << o.start_line << "\", uri \"" << o.uri
       << "\", type " << o.request_type << ", code " << o.status_code << ", version " << o.major
       << "." << o.minor << ", request " << o.is_request << ", length " << o.content_length
       << ", headers [";
    for (const auto& h : o.headers) {
        os << "\"" << h.first << "\": \"" << h.second << "\" ";
    }
    // Only the first 64 body bytes are printed, but the full size is too, so a length difference
    // further on still shows.
    return os << "], body " << o.body.size() << " bytes \"" << o.body.substr(0, 64) << "\"}";
}

ParseOutcome FeedSlices(const std::string& input, const std::vector<std::size_t>& cuts) {
    boost::shared_ptr<HTTPInfo> info = boost::make_shared<HTTPInfo>();
    std::string body;
    int result = 0;
    std::size_t begin = 0;
    // One pass more than there are cuts: the last slice runs to the end of the input. Cuts 2 and 4
    // in six bytes give 0-2, 2-4 and 4-6. A cut must not exceed the input size, and an empty input
    // is not parsed at all.
    for (std::size_t i = 0; i <= cuts.size() && begin < input.size(); ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : input.size();
        // A cut at 0 or a repeated cut would make an empty slice, so it is passed over.
        if (end <= begin) {
            continue;
        }
        const std::size_t size = end - begin;
        std::unique_ptr<char[]> slice(new char[size]);
        std::copy(input.begin() + begin, input.begin() + end, slice.get());
        const unsigned int length = static_cast<unsigned int>(size);
        result = HTTPParser::Parse(slice.get(), length, info);
        info->ReadBody(body);
        begin = end;
        // Leaves before the status reset below, so Observe reads the status the parser itself set
        // along with the non-zero result.
        if (result != 0) {
            break;
        }
        info->SetParsingStatus(PARSING_CONTINUE);
        if (info->GetState() != STATE_IN_PROGRESS) {
            break;
        }
    }
    return Observe(*info, result, body);
}

ParseOutcome FeedWhole(const std::string& input) {
    return FeedSlices(input, {});
}

ParseOutcome FeedByteAtATime(const std::string& input) {
    return FeedSlices(input, EvenCuts(input.size(), 1));
}

ParseOutcome FeedAllWays(const std::string& input) {
    QuietLog quiet;
    const ParseOutcome whole = FeedWhole(input);
    const std::size_t stride = input.size() <= kAllCutsLimit ? 1 : kCutStride;
    for (std::size_t cut = 1; cut < input.size(); cut += stride) {
        const ParseOutcome split = FeedSlices(input, {cut});
        EXPECT_EQ(whole, split) << "cut at " << cut;
        if (whole != split) {
            break;  // one report per input is enough
        }
    }
    // A step as large as the input or larger gives no cuts, so very short inputs just repeat the
    // whole feed here.
    for (std::size_t step : {2u, 3u, 7u}) {
        EXPECT_EQ(whole, FeedSlices(input, EvenCuts(input.size(), step))) << "slices of " << step;
    }
    EXPECT_EQ(whole, FeedByteAtATime(input)) << "one byte at a time";
    return whole;
}

}  // namespace vrx_test
