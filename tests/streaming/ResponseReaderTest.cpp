/*
 * Feeds canned HTTP responses to a ResponseReader in slices and checks that the result does not
 * depend on where the slices are cut. Feed plays one session for one list of cuts and gathers the
 * outcome, the statuses, the body and completeness in a Seen. FeedAllWays takes the uncut run as
 * the reference and compares the cut runs with it, so a table entry needs to state its expected
 * result just once. The last test drives the reader directly, to watch the room left for a head
 * shrink.
 */
#include "streaming/ResponseReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vrx_upnp::streaming::kMaxResponseHeadBytes;
using vrx_upnp::streaming::ResponseReader;

// Everything a session sees of one response fed in slices.
struct Seen {
    ResponseReader::Outcome outcome = ResponseReader::FEED_OK;
    std::vector<unsigned int> statuses;  // heads completed, in order
    std::string body;
    bool complete = false;

    bool operator==(const Seen& o) const {
        return outcome == o.outcome && statuses == o.statuses && body == o.body &&
               complete == o.complete;
    }
};

// TakeBody hands over a buffer that the caller must free. A null buffer is appended as an empty
// string, so it has to come with length 0.
void Take(ResponseReader& r, Seen& seen) {
    unsigned int length = 0;
    char* body = r.TakeBody(length);
    seen.body.append(body != nullptr ? body : "", length);
    std::free(body);
}

// Feeds `input` cut before each offset of `cuts`, as a session does: after
// an interim head the reader starts over on the bytes that followed it.
Seen Feed(const std::string& input, const std::vector<std::size_t>& cuts,
          vrx_upnp::utils::HTTPRequest method = vrx_upnp::utils::HTTP_GET) {
    ResponseReader r;
    r.SetRequestType(method);
    Seen seen;
    // Kept across slices, because a head stays complete while its body arrives in later slices and
    // would otherwise be recorded again with each of them.
    bool recorded = false;  // the status of the current head is in `statuses`
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(input.size());
    for (std::size_t end : ends) {
        // Skips repeated or backward cuts. With empty input nothing is fed and the initial FEED_OK
        // stands.
        if (end <= from) {
            continue;
        }
        const std::string slice = input.substr(from, end - from);
        from = end;
        seen.outcome = r.Feed(slice.data(), static_cast<unsigned int>(slice.size()));
        // One slice can hold several heads. With "100 Continue" and "201 Created" fed whole, the
        // first pass records 100 and moves on through NextResponse, the second records 201 and
        // leaves the loop.
        for (;;) {
            if (r.HeadComplete() && !recorded) {
                seen.statuses.push_back(r.StatusCode());
                recorded = true;
            }
            if (seen.outcome != ResponseReader::FEED_OK || !r.IsInterim()) {
                break;
            }
            recorded = false;
            seen.outcome = r.NextResponse();
        }
        // Body bytes of the failing slice are not collected. An input that fails after some
        // decoded body would therefore give different bodies at different cuts, so failing inputs
        // for FeedAllWays must break before the first body byte.
        if (seen.outcome != ResponseReader::FEED_OK) {
            return seen;
        }
        Take(r, seen);
        seen.complete = r.Complete();
        if (seen.complete) {
            return seen;
        }
    }
    return seen;
}

// Whole, at every single cut, and byte by byte: all the same.
Seen FeedAllWays(const std::string& input,
                 vrx_upnp::utils::HTTPRequest method = vrx_upnp::utils::HTTP_GET) {
    const Seen whole = Feed(input, {}, method);
    // Each cut replays the whole input, so long inputs are sampled: 10000 bytes give a stride of
    // 19 and about 526 cuts instead of 9999.
    const std::size_t stride = input.size() > 4096 ? input.size() / 512 : 1;
    for (std::size_t cut = 1; cut < input.size(); cut += stride) {
        EXPECT_TRUE(Feed(input, {cut}, method) == whole) << "cut at " << cut;
    }
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < input.size(); ++i) {
        every.push_back(i);
    }
    EXPECT_TRUE(Feed(input, every, method) == whole) << "byte by byte";
    return whole;
}

TEST(ResponseReaderTest, ResponsesAtEverySplit) {
    struct Case {
        const char* name;
        std::string input;
        vrx_upnp::utils::HTTPRequest method;
        ResponseReader::Outcome outcome;
        std::vector<unsigned int> statuses;
        std::string body;
        bool complete;
    };
    const std::string big_head = [] {
        std::string h = "HTTP/1.1 200 OK\r\n";
        // Each filler line adds 212 bytes, and no blank line ends the head. The reader can thus
        // refuse it only for its size, and no status is ever recorded.
        while (h.size() <= kMaxResponseHeadBytes) {
            h += "X-Filler: " + std::string(200, 'f') + "\r\n";
        }
        return h;
    }();
    // The HEAD and 304 entries announce 999 bytes that never follow; they must be complete at the
    // end of the head, or a session would wait for a body.
    const std::vector<Case> cases = {
        {"length",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         vrx_upnp::utils::HTTP_GET,
         ResponseReader::FEED_OK,
         {200},
         "hello",
         true},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         vrx_upnp::utils::HTTP_GET,
         ResponseReader::FEED_OK,
         {200},
         "abcde",
         true},
        {"continue then final",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
         vrx_upnp::utils::HTTP_POST,
         ResponseReader::FEED_OK,
         {100, 201},
         "ok",
         true},
        {"head answer with a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 999\r\n\r\n",
         vrx_upnp::utils::HTTP_HEAD,
         ResponseReader::FEED_OK,
         {200},
         "",
         true},
        {"not modified with a length",
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 999\r\n\r\n",
         vrx_upnp::utils::HTTP_GET,
         ResponseReader::FEED_OK,
         {304},
         "",
         true},
        {"body still coming",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         vrx_upnp::utils::HTTP_GET,
         ResponseReader::FEED_OK,
         {200},
         "abc",
         false},
        {"head over the bound",
         big_head,
         vrx_upnp::utils::HTTP_GET,
         ResponseReader::FEED_HEAD_TOO_LARGE,
         {},
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen seen = FeedAllWays(c.input, c.method);
        EXPECT_EQ(c.outcome, seen.outcome);
        EXPECT_EQ(c.statuses, seen.statuses);
        EXPECT_EQ(c.body, seen.body);
        EXPECT_EQ(c.complete, seen.complete);
    }
}

TEST(ResponseReaderTest, MalformedInputIsRefused) {
    // In order: a letter in the status, a negative length, a chunk size of 8589934591 that does
    // not fit 32 bits, a chunk size that is not hexadecimal, and two lengths that disagree.
    for (const std::string& input :
         {std::string("HTTP/1.1 2x0 OK\r\n\r\n"),
          std::string("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"),
          std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFF\r\n"),
          std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"),
          std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabc")}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(ResponseReader::FEED_MALFORMED, FeedAllWays(input).outcome);
    }
}

TEST(ResponseReaderTest, HeadRoomShrinksToTheBound) {
    ResponseReader r;
    EXPECT_EQ(kMaxResponseHeadBytes, r.HeadRoom());
    const std::string part = "HTTP/1.1 200 OK\r\nX-A: b\r\n";
    ASSERT_EQ(ResponseReader::FEED_OK, r.Feed(part.data(), static_cast<unsigned int>(part.size())));
    // The part is 25 bytes long, 17 for the status line and 8 for the field, and all of them count
    // against the bound.
    EXPECT_EQ(kMaxResponseHeadBytes - part.size(), r.HeadRoom());
    const std::string rest = "\r\n";
    ASSERT_EQ(ResponseReader::FEED_OK, r.Feed(rest.data(), 2));
    // A finished head leaves no room at all, rather than the bound less its 27 bytes.
    EXPECT_EQ(0u, r.HeadRoom());
    EXPECT_TRUE(r.Complete());
}

}  // namespace
