/*
 * Checks the functions that turn parsed HTTP messages into header records, turn records back into
 * header text, frame chunked bodies and decode escaped URIs. Request and response text goes
 * through the real parser first, and the resulting HTTPInfo is converted into a C-style record
 * whose fields are compared one by one. For the opposite direction the tests fill records by hand
 * with heap strings and compare the exact bytes produced. Records made on the heap go back through
 * the matching Free function, so whatever is hung on them must be heap memory as well. LogCapture
 * is set up before the calls whose log messages are checked.
 */
#include "streaming/HeaderUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "streaming/StreamingRecords.h"
#include "tests/support/LogCapture.h"
#include "utils/HTTPParser.h"

using namespace vrx_upnp::streaming;
using vrx_test::LogCapture;
using vrx_upnp::utils::HTTPParser;

namespace {

// Parses a copy because the parser takes a mutable buffer. That copy is gone when the caller uses
// the returned info, so these tests also rely on the info not pointing into it. The check is an
// EXPECT since a fatal ASSERT cannot be used in a function that returns a value.
boost::shared_ptr<HTTPInfo> Parse(const std::string& text) {
    boost::shared_ptr<HTTPInfo> info(new HTTPInfo());
    std::string copy = text;
    EXPECT_EQ(0, HTTPParser::Parse(&copy[0], static_cast<unsigned int>(copy.size()), info));
    return info;
}

// A record whose strings the test owns; released through the real Free*.
struct Response {
    ResHeaderInfo* r;
    // malloc leaves the fields indeterminate, so the record has to be initialized before a test
    // sets or forms anything.
    Response() : r(static_cast<ResHeaderInfo*>(std::malloc(sizeof(ResHeaderInfo)))) {
        InitializeResponseInfo(r);
    }
    ~Response() { FreeResponseHeader(r); }
    // The output starts as "stale", so an exact comparison of the returned text also shows that
    // FormResHeader replaces the string. FormReqHeader, in contrast, appends to it.
    std::string Form(int* result = nullptr) {
        std::string out = "stale";
        const ResHeaderInfo* c = r;
        int rc = FormResHeader(c, out);
        if (result != nullptr) {
            *result = rc;
        }
        return out;
    }
};

// Makes a heap copy for a record field. A literal, or one copy shared by two fields, would break
// when the record is freed.
char* S(const char* s) {
    return strdup(s);
}

TEST(HeaderUtilsTest, RequestRecordTakesKnownHeadersAndKeepsTheRestInOrder) {
    auto info = Parse(
        "POST /up%20load HTTP/1.1\r\nHost: h:80\r\nX-One: 1\r\nDATE: d1\r\nX-Extra: \r\n"
        "content-length: 3\r\nDate: d2\r\nUser-Agent: ua\r\nExpect: 100-continue\r\n"
        "X-Two: 2\r\n\r\nabc");
    ReqHeaderInfo* h = FormRequestHeaderInfo(info);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(vrx_upnp::utils::HTTP_POST, h->request_type);
    EXPECT_STREQ("/up%20load", h->uri);
    EXPECT_EQ(HTTP_1_1, h->version);
    EXPECT_STREQ("h:80", h->host);
    EXPECT_STREQ("d2", h->date);  // the last of repeated headers wins
    EXPECT_EQ(3, h->content_length);
    EXPECT_STREQ("ua", h->user_agent);
    EXPECT_STREQ("100-continue", h->expect);
    EXPECT_EQ(nullptr, h->accept);
    EXPECT_EQ(nullptr, h->transfer_encoding);
    // The value stays a raw pointer because a null one must be told apart from an empty string,
    // which std::string could not do.
    std::vector<std::pair<std::string, const char*>> extra;
    for (stArgument* a = h->additional_headers; a != nullptr; a = a->next) {
        extra.push_back({a->name, a->value});
    }
    ASSERT_EQ(3u, extra.size());
    EXPECT_EQ("X-One", extra[0].first);
    EXPECT_STREQ("1", extra[0].second);
    EXPECT_EQ("X-Extra", extra[1].first);
    EXPECT_EQ(nullptr, extra[1].second);  // empty value becomes null
    EXPECT_EQ("X-Two", extra[2].first);
    // Starts non-empty so that the lookup of X-Extra, whose stored value is null, must be seen to
    // clear it while still returning 1 for found.
    std::string value = "x";
    EXPECT_EQ(1, GetResponseAdditionalHeaders(h->additional_headers, "x-extra", value));
    EXPECT_EQ("", value);
    EXPECT_EQ(1, GetResponseAdditionalHeaders(h->additional_headers, "X-TWO", value));
    EXPECT_EQ("2", value);
    // The whole name has to match, apart from case: a mere prefix of X-Two is not found.
    EXPECT_EQ(0, GetResponseAdditionalHeaders(h->additional_headers, "X-Tw", value));
    EXPECT_EQ(0, GetResponseAdditionalHeaders(h->additional_headers, "", value));
    EXPECT_EQ(0, GetResponseAdditionalHeaders(nullptr, "X-Two", value));
    FreeRequestHeader(h);
}

TEST(HeaderUtilsTest, RequestWithoutHeadersGivesEmptyRecordAndVersionRule) {
    struct Case {
        const char* text;
        HTTPVersion version;
    };
    const Case cases[] = {
        {"GET /a HTTP/1.0\r\n\r\n", HTTP_1_0},
        {"GET /a HTTP/1.1\r\n\r\n", HTTP_1_1},
        {"GET /a HTTP/2.0\r\n\r\n", HTTP_1_1},  // unknown request versions count as 1.1
        {"GET /a HTTP/0.9\r\n\r\n", HTTP_1_1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ReqHeaderInfo* h = FormRequestHeaderInfo(Parse(c.text));
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(c.version, h->version);
        // A missing length reads as 0, so the record cannot tell it from an explicit
        // Content-Length of 0.
        EXPECT_EQ(0, h->content_length);
        // The list head is cast to char* only to share the null check below; it is not
        // dereferenced.
        char* fields[] = {h->accept,
                          h->connection,
                          h->content_type,
                          h->date,
                          h->expect,
                          h->from,
                          h->host,
                          h->last_modified,
                          h->transfer_encoding,
                          h->user_agent,
                          reinterpret_cast<char*>(h->additional_headers)};
        for (char* f : fields) {
            EXPECT_EQ(nullptr, f);
        }
        FreeRequestHeader(h);
    }
}

TEST(HeaderUtilsTest, ResponseRecordDefaultsToHttp10AndBadLengthBecomesZero) {
    auto info = Parse(
        "HTTP/1.1 206 Partial Content\r\nServer: S\r\nAccept-Ranges: bytes\r\n"
        "X-A: a\r\n\r\n");
    ResHeaderInfo* r = FormResponseHeaderInfo(info);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(HTTP_1_1, r->version);
    EXPECT_EQ(206u, r->status_code);
    EXPECT_STREQ("S", r->server);
    EXPECT_STREQ("bytes", r->accept_ranges);
    ASSERT_NE(nullptr, r->additional_headers);
    EXPECT_STREQ("X-A", r->additional_headers->name);
    FreeResponseHeader(r);

    r = FormResponseHeaderInfo(Parse("HTTP/1.0 200 OK\r\n\r\n"));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(HTTP_1_0, r->version);
    FreeResponseHeader(r);

    // The parser rejects such a length, so the conversion is checked on a
    // header vector directly.
    LogCapture capture;
    // The parser and the record read a length the same way ("+5" is 5 to
    // both); what the parser refuses never reaches a record from the wire.
    const std::pair<const char*, long long> lengths[] = {
        {"12abc", 0}, {"-7", -7}, {"+5", 5}, {" 5", 0}, {"+-5", 0}, {"9223372036854775808", 0},
    };
    for (const auto& l : lengths) {
        SCOPED_TRACE(l.first);
        // The header lives on the stack, so GetHeaderValues may take its pointer out of the vector
        // but must not delete it.
        NameValue nv("Content-Length", l.first);
        std::vector<NameValue*> headers{&nv};
        ResHeaderInfo record;
        InitializeResponseInfo(&record);
        // The preset 99 shows that a failed conversion really stores 0 instead of leaving the
        // field alone. "12abc" gives 0, not 12, and a number one above the largest long long gives
        // 0, not a clamped maximum.
        record.content_length = 99;
        GetHeaderValues(headers, &record);
        EXPECT_TRUE(headers.empty());
        EXPECT_EQ(l.second, record.content_length);
    }
    EXPECT_TRUE(capture.Contains("bad conversion.. making length 0!"));
    ReqHeaderInfo* q =
        FormRequestHeaderInfo(Parse("POST /u HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello"));
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(5, q->content_length);
    FreeRequestHeader(q);
}

TEST(HeaderUtilsTest, ResponseHeadsFormInFixedOrder) {
    struct Case {
        const char* name;
        HTTPVersion version;
        const char* transfer_encoding;
        long long length;
        const char* expected;
    };
    // A chunked coding, in any letter case, suppresses Content-Length. With HTTP/1.0 the coding is
    // left out too, so neither header appears. A length of 0 writes no Content-Length line.
    const Case cases[] = {
        {"plain", HTTP_1_1, nullptr, 1000,
         "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: video/mp4\r\nServer: "
         "S\r\n\r\n"},
        {"chunked", HTTP_1_1, "chunked", 1000,
         "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\nServer: "
         "S\r\n\r\n"},
        {"chunked any case", HTTP_1_1, "ChUnKeD", 1000,
         "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: ChUnKeD\r\nServer: "
         "S\r\n\r\n"},
        {"chunked 1.0", HTTP_1_0, "chunked", 1000,
         "HTTP/1.0 200 OK\r\nContent-Type: video/mp4\r\nServer: S\r\n\r\n"},
        {"zero length", HTTP_1_1, nullptr, 0,
         "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nServer: S\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Response res;
        res.r->version = c.version;
        res.r->status_code = 200;
        res.r->content_type = S("video/mp4");
        res.r->content_length = c.length;
        res.r->server = S("S");
        if (c.transfer_encoding != nullptr) {
            res.r->transfer_encoding = S(c.transfer_encoding);
        }
        // Preset to a failure value, so the 0 below must come from FormResHeader.
        int rc = -1;
        EXPECT_EQ(c.expected, res.Form(&rc));
        EXPECT_EQ(0, rc);
    }

    Response all;
    all.r->version = HTTP_1_1;
    all.r->status_code = 416;
    all.r->server = S("Srv");
    // A coding other than chunked does not suppress the length: Content-Length: 5 is still
    // expected beside it.
    all.r->transfer_encoding = S("gzip");
    all.r->last_modified = S("LM");
    all.r->date = S("D");
    all.r->content_type = S("CT");
    all.r->content_length = 5;
    all.r->content_language = S("en");
    all.r->connection = S("close");
    all.r->accept_ranges = S("bytes");
    // The list is built from its tail, giving X-A, X-Null, X-B. The node with a null value is left
    // out of the text, while the one with an empty value is written as a name with nothing after
    // the colon and space.
    stArgument* tail = static_cast<stArgument*>(std::malloc(sizeof(stArgument)));
    *tail = {S("X-B"), S(""), nullptr};
    stArgument* skipped = static_cast<stArgument*>(std::malloc(sizeof(stArgument)));
    *skipped = {S("X-Null"), nullptr, tail};
    all.r->additional_headers = static_cast<stArgument*>(std::malloc(sizeof(stArgument)));
    *all.r->additional_headers = {S("X-A"), S("a"), skipped};
    EXPECT_EQ(
        "HTTP/1.1 416 Requested Range Not Satisfiable\r\nAccept-Ranges: bytes\r\nConnection: "
        "close\r\nContent-Language: en\r\nContent-Length: 5\r\nContent-Type: CT\r\nDate: "
        "D\r\nLast-Modified: LM\r\nTransfer-Encoding: gzip\r\nServer: Srv\r\nX-A: a\r\nX-B: "
        "\r\n\r\n",
        all.Form());
}

TEST(HeaderUtilsTest, UnformableResponseHeadsAreRefused) {
    LogCapture capture;
    Response res;
    res.r->version = HTTP_1_1;
    // 299 lies in the success range but has no reason phrase, and without one no status line can
    // be formed.
    res.r->status_code = 299;
    int rc = 0;
    res.Form(&rc);
    EXPECT_EQ(INVALID_PARAMS, rc);
    EXPECT_TRUE(capture.Contains("Status string is null."));
    // Null comes back both for codes outside 100 to 599 and for a gap inside it such as 418, so
    // callers have to check the result before using it.
    for (unsigned int code : {0u, 99u, 418u, 600u}) {
        EXPECT_EQ(nullptr, GetStatusString(code)) << code;
    }
    EXPECT_STREQ("Continue", GetStatusString(100));
    EXPECT_STREQ("HTTP Version not supported", GetStatusString(505));
    // A valid status is restored first, so the next refusal can come only from the version.
    res.r->status_code = 200;
    res.r->version = static_cast<HTTPVersion>(2);
    res.Form(&rc);
    EXPECT_EQ(INVALID_PARAMS, rc);
    const ResHeaderInfo* none = nullptr;
    std::string out;
    EXPECT_EQ(INVALID_PARAMS, FormResHeader(none, out));
}

TEST(HeaderUtilsTest, RequestHeadsForm) {
    ReqHeaderInfo* q = static_cast<ReqHeaderInfo*>(std::malloc(sizeof(ReqHeaderInfo)));
    InitializeRequestHeaderInfo(q);
    EXPECT_EQ(vrx_upnp::utils::HTTP_UNKNOWN, q->request_type);
    q->request_type = vrx_upnp::utils::HTTP_GET;
    q->uri = S("/a");
    q->version = HTTP_1_1;
    q->host = S("h:80");
    std::string out = "prefix|";
    // Points at the same record as q, so later changes made through q are what the following calls
    // form.
    const ReqHeaderInfo* c = q;
    EXPECT_EQ(0, FormReqHeader(c, out));
    // Accept-Language is written although the test never sets it, and the zero length produces no
    // Content-Length line.
    EXPECT_EQ("prefix|GET /a HTTP/1.1\r\nAccept-Language: en-us\r\nHost: h:80\r\n\r\n", out);

    q->request_type = vrx_upnp::utils::HTTP_POST;
    q->content_length = 12;
    q->user_agent = S("UA");
    q->expect = S("100-continue");
    // Needed because FormReqHeader appends: without it the GET head would still stand before the
    // POST head.
    out.clear();
    EXPECT_EQ(0, FormReqHeader(c, out));
    EXPECT_EQ(
        "POST /a HTTP/1.1\r\nAccept-Language: en-us\r\nContent-Length: 12\r\nExpect: "
        "100-continue\r\nHost: h:80\r\nUser-Agent: UA\r\n\r\n",
        out);

    LogCapture capture;
    q->request_type = vrx_upnp::utils::HTTP_NOTIFY;
    EXPECT_EQ(1, FormReqHeader(c, out));
    EXPECT_TRUE(capture.Contains("Invalid request type!"));
    // HEAD can be formed, so the second failure is due to the version alone.
    q->request_type = vrx_upnp::utils::HTTP_HEAD;
    q->version = static_cast<HTTPVersion>(3);
    EXPECT_EQ(1, FormReqHeader(c, out));
    EXPECT_TRUE(capture.Contains("Invalid http version!"));
    // The method text carries its trailing space, so the URI can follow directly.
    EXPECT_STREQ("HEAD ", GetRequest(vrx_upnp::utils::HTTP_HEAD));
    EXPECT_EQ(nullptr, GetRequest(vrx_upnp::utils::HTTP_MSEARCH));
    FreeRequestHeader(q);
}

TEST(HeaderUtilsTest, ChunkFraming) {
    // 0x80001 bytes make one full chunk and one of a single byte. Each is counted with 9 bytes of
    // framing (five size digits and two CR LF pairs), and the last chunk "0\r\n\r\n" adds 5. The
    // single byte needs less framing, so the result is an upper bound.
    EXPECT_EQ(0x80001u + 2 * 9 + 5, CalculateChunkedBufferLength(0x80001, true));
    EXPECT_EQ(0x80000u + 9, CalculateChunkedBufferLength(0x80000, false));
    EXPECT_EQ(5u, CalculateChunkedBufferLength(0, true));
    // A total beyond 32 bits is reported as 0, which callers must treat as a failure and not as a
    // size to allocate.
    EXPECT_EQ(0u, CalculateChunkedBufferLength(0xFFFFFFFFu, true));  // does not fit

    const std::string data = "abcdefghijklmnopqrstuvwxyz";
    std::vector<char> out(data.size() + kChunkOverhead, '#');
    // Starting at 3 shows that the count is added to, while the bytes still go to the start of the
    // given buffer. The packet takes 32 bytes: "1A" and CR LF make 4, the data 26, the closing CR
    // LF 2.
    unsigned int written = 3;
    FormChunkedPacket(out.data(), data.data(), 26, written);
    EXPECT_EQ(3u + 32u, written);
    EXPECT_EQ("1A\r\n" + data + "\r\n", std::string(out.data(), 32));

    std::vector<char> big(kChunkSize, 'z');
    std::vector<char> framed(kChunkSize + kChunkOverhead);
    written = 0;
    FormChunkedPacket(framed.data(), big.data(), kChunkSize, written);
    EXPECT_EQ(kChunkSize + kChunkOverhead, written);  // the bound is exact for a full chunk
    EXPECT_EQ("80000\r\n", std::string(framed.data(), 7));

    // The size line holds any 32-bit length, without a NUL.
    const std::pair<unsigned int, const char*> lines[] = {
        {1, "1\r\n"},
        {0xFFFFFF, "FFFFFF\r\n"},
        {0x1000000, "1000000\r\n"},
        {0xFFFFFFFFu, "FFFFFFFF\r\n"},
    };
    for (const auto& l : lines) {
        // One byte more than the longest line, filled with '#', reveals a write past the end. For
        // 0xFFFFFFFF the line is 8 digits plus CR LF, so n is 10 and line[10] must be untouched.
        char line[kMaxChunkSizeDigits + 2 + 1];
        std::memset(line, '#', sizeof(line));
        const unsigned int n = FormChunkSizeLine(line, l.first);
        EXPECT_EQ(std::string(l.second), std::string(line, n));
        EXPECT_EQ('#', line[n]);
    }
    std::vector<char> huge(0x1000000, 'h');
    // The size 1000000 has seven digits, so the framing takes 7 + 2 + 2 = 11 bytes. kChunkOverhead
    // covers pieces up to kChunkSize only; a larger piece needs more room.
    std::vector<char> huge_framed(huge.size() + 11);
    written = 0;
    FormChunkedPacket(huge_framed.data(), huge.data(), 0x1000000, written);
    EXPECT_EQ(huge.size() + 11, written);
    EXPECT_EQ("1000000\r\nhh", std::string(huge_framed.data(), 11));
    EXPECT_EQ("h\r\n", std::string(huge_framed.data() + written - 3, 3));
}

TEST(HeaderUtilsTest, UnescapeDecodesOnlyCompleteEscapes) {
    // Decoding is a single pass. In "%%41" the first percent sign is not followed by two hex
    // digits and stays, then "%41" becomes "A", and the resulting "%A" is not looked at again. A
    // plus sign is not turned into a space.
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b%2x", "a b%2x"}, {"%41%62", "Ab"},           {"100%", "100%"}, {"%4", "%4"},
        {"a+b", "a+b"},         {"%e4%C3", "\xe4\xc3"},     {"", ""},         {"%%41", "%A"},
        {"%g1%1", "%g1%1"},     {"%\xb2\xb3", "%\xb2\xb3"},
    };
    for (const auto& c : cases) {
        // The buffer includes the terminating NUL because decoding happens in place and the text
        // can only keep its length or shrink.
        std::vector<char> buf(c.first, c.first + std::strlen(c.first) + 1);
        UnEscapeURI(buf.data());
        EXPECT_STREQ(c.second, buf.data()) << c.first;
    }
    UnEscapeURI(nullptr);
    EXPECT_EQ(10, HexToInt('a'));
    EXPECT_EQ(15, HexToInt('F'));
    EXPECT_EQ(9, HexToInt('9'));
    // A character that is not a hex digit also gives 0, the same as '0', so validity has to be
    // checked before the call.
    EXPECT_EQ(0, HexToInt('g'));
}

}  // namespace
