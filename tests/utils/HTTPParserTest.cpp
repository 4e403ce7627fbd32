/*
 * Feeds HTTP messages to the parser and compares what it reports: return code, stage, state,
 * encoding, fields, headers, body and log lines. The table tests go through RunCases, which checks
 * one whole feed against a ParseCase row and then hands the same input to FeedAllWays. Other tests
 * use the feed helpers directly, or call HTTPParser::Parse themselves where one record has to live
 * through several calls. In the tables, a rejected message has result 1 and state 2, while one
 * that only needs more bytes has result 0 and state 0.
 */
#include "utils/HTTPParser.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/SliceFeed.h"

using namespace vrx_upnp::utils;
using vrx_test::FeedAllWays;
using vrx_test::FeedSlices;
using vrx_test::FeedWhole;
using vrx_test::LogCapture;
using vrx_test::ParseOutcome;

namespace {

// One input and what every feed of it must give.
struct ParseCase {
    const char* name;
    std::string input;
    // A result of 0 does not mean the message is complete, only that nothing was wrong so far. The
    // state tells the two apart.
    int result;
    // Stays 0 until the start line has ended, is 1 while the head is unfinished or was rejected,
    // and 2 once the head is accepted. An error in a chunked body therefore shows stage 2 with
    // state 2.
    int stage;
    // In the rows, 0 means more bytes are needed, 1 that the message is complete and 2 that it was
    // rejected.
    int state;
    // In the rows, 0 means the head was not accepted yet, 1 a message without body, 2 a body
    // measured by Content-Length and 3 a chunked one.
    unsigned int encoding;
    // The bytes stored up to the point where parsing stopped, so a row that fails in a later chunk
    // still lists the earlier data.
    std::string body;
    const char* log;  // a line the whole feed must log, or null
};

// Uses EXPECT throughout, so one bad row does not keep the later ones from running. The trace
// carries the row's name into each failure message.
void RunCases(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParseOutcome whole;
        {
            // The braces end this capture before FeedAllWays runs, so the log check sees the whole
            // feed alone.
            LogCapture capture;
            whole = FeedWhole(c.input);
            if (c.log != nullptr) {
                EXPECT_TRUE(capture.Contains(c.log)) << "missing log line: " << c.log;
            }
        }
        EXPECT_EQ(c.result, whole.result);
        EXPECT_EQ(c.stage, whole.stage);
        EXPECT_EQ(c.state, whole.state);
        EXPECT_EQ(c.encoding, whole.encoding_type);
        EXPECT_EQ(c.body, whole.body);
        // The outcome returned here is not used, since the row has already been compared with the
        // whole feed.
        FeedAllWays(c.input);
    }
}

// Also serves as the prefix of a row with surplus bytes and as the second message of the reuse
// test, so changing it affects those too.
const std::string kGetHead = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";

// With neither Content-Length nor Transfer-Encoding, the message is complete at the blank line.
// The status code of a request stays 0.
TEST(HTTPParserTest, RequestHeadGivesStartLineFieldsAndHeaders) {
    const ParseOutcome o = FeedAllWays(kGetHead);
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(STAGE_HEAD_COMPLETE, o.stage);
    EXPECT_EQ(STATE_COMPLETE, o.state);
    EXPECT_EQ(ENCODING_NO_BODY, o.encoding_type);
    EXPECT_TRUE(o.is_request);
    EXPECT_EQ(HTTP_GET, o.request_type);
    EXPECT_EQ("GET /x HTTP/1.1", o.start_line);
    EXPECT_EQ("/x", o.uri);
    EXPECT_EQ(1, o.major);
    EXPECT_EQ(1, o.minor);
    EXPECT_EQ(0u, o.status_code);
    // An assertion, because the lines below index into the list.
    ASSERT_EQ(1u, o.headers.size());
    EXPECT_EQ("Host", o.headers[0].first);
    EXPECT_EQ("a", o.headers[0].second);
}

TEST(HTTPParserTest, RequestTypesAndVersions) {
    struct Line {
        std::string text;
        int type;
        int major;
        int minor;
        std::string uri;
    };
    // Major and minor are read as signed integers, so "+2.-1" gives 2 and -1. The method is
    // compared with its case, which is why "get" is unknown.
    const Line lines[] = {
        {"M-SEARCH * HTTP/1.1", HTTP_MSEARCH, 1, 1, "*"},
        {"NOTIFY /evt HTTP/1.1", HTTP_NOTIFY, 1, 1, "/evt"},
        {"SUBSCRIBE /e HTTP/1.0", HTTP_SUBSCRIBE, 1, 0, "/e"},
        {"UNSUBSCRIBE /e HTTP/1.1", HTTP_UNSUBSCRIBE, 1, 1, "/e"},
        {"POST /up HTTP/1.1", HTTP_POST, 1, 1, "/up"},
        {"HEAD / HTTP/1.1", HTTP_HEAD, 1, 1, "/"},
        // An unlisted method is not an error; the protocol name is not read.
        {"BREW /pot HTCPCP/+2.-1", HTTP_UNKNOWN, 2, -1, "/pot"},
        {"get /x HTTP/1.1", HTTP_UNKNOWN, 1, 1, "/x"},
        // Surrounding white space of the line is trimmed.
        {" \tGET /t HTTP/1.1 ", HTTP_GET, 1, 1, "/t"},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.text);
        // The header line and the blank line complete the head, so each row exercises the start
        // line only.
        const ParseOutcome o = FeedAllWays(l.text + "\r\nA: b\r\n\r\n");
        EXPECT_EQ(0, o.result);
        EXPECT_EQ(STATE_COMPLETE, o.state);
        EXPECT_EQ(l.type, o.request_type);
        EXPECT_EQ(l.major, o.major);
        EXPECT_EQ(l.minor, o.minor);
        EXPECT_EQ(l.uri, o.uri);
    }
}

// The blank line may follow the status line directly, with no header at all. Two blanks before the
// code and a plus sign in front of it are both accepted, while in a request line two blanks after
// the method mean an empty target and are refused.
TEST(HTTPParserTest, StatusLines) {
    const ParseOutcome ok = FeedAllWays("HTTP/1.1  204 No Content\r\n\r\n");
    EXPECT_EQ(0, ok.result);
    EXPECT_FALSE(ok.is_request);
    EXPECT_EQ(204u, ok.status_code);
    EXPECT_EQ(STATE_COMPLETE, ok.state);
    const ParseOutcome plus = FeedAllWays("HTTP/1.0 +200 OK\r\n\r\n");
    EXPECT_EQ(0, plus.result);
    EXPECT_EQ(200u, plus.status_code);
    EXPECT_EQ(0, plus.minor);
}

// Each row fails inside the head, so the stage stays at 1, the encoding at 0 and the body empty.
// Number conversion takes the whole text or nothing: a letter, a blank in front or a value too
// wide for the type is refused. 4294967296 is 2^32, one more than 32 unsigned bits can hold.
TEST(HTTPParserTest, MalformedStartLines) {
    // The number in "Space not found" tells which blank is missing: "GET" lacks the first and "GET
    // /x" the second. An empty start line also fails at the first.
    RunCases({
        {"request without blank", "GET\r\n\r\n", 1, 1, 2, 0, "", "Space not found : 1!"},
        {"request without uri", "GET /x\r\n\r\n", 1, 1, 2, 0, "", "Space not found : 2!"},
        {"request with empty target", "GET  HTTP/1.1\r\n\r\n", 1, 1, 2, 0, "",
         "Empty request target!"},
        {"request without slash", "GET /x HTTP1.1\r\n\r\n", 1, 1, 2, 0, "", "Slash not found!"},
        {"request without dot", "GET /x HTTP/11\r\n\r\n", 1, 1, 2, 0, "", "Dot not found!"},
        {"request bad minor", "GET /x HTTP/1.x\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to int"},
        {"request bad major", "GET /x HTTP/ 1.1\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to int"},
        {"request huge minor", "GET /x HTTP/1.99999999999\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to int"},
        {"status without dot", "HTTP/11 200 OK\r\n\r\n", 1, 1, 2, 0, "", "Dot not found!"},
        {"status bad major", "HTTP/x.1 200 OK\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to int"},
        {"status without blank", "HTTP/1.1\r\n\r\n", 1, 1, 2, 0, "", "Space not found!"},
        {"status without reason", "HTTP/1.1 200\r\n\r\n", 1, 1, 2, 0, "", nullptr},
        {"status bad code", "HTTP/1.1 2x0 OK\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to unsigned"},
        {"status negative code", "HTTP/1.1 -200 OK\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to unsigned"},
        {"status code above 32 bits", "HTTP/1.1 4294967296 OK\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to unsigned"},
        {"empty start line", "\r\n\r\n", 1, 1, 2, 0, "", "Space not found : 1!"},
    });
}

TEST(HTTPParserTest, HeadProgressAndHeaderLines) {
    // The first two rows are no errors, only unfinished input. The stage is 0 while the start line
    // has no end, then 1 until the blank line arrives.
    RunCases({
        {"no carriage return yet", "GET /x HTTP/1.1", 0, 0, 0, 0, "", "parsing completed!"},
        {"head not complete", "GET /x HTTP/1.1\r\nHost: a\r\n", 0, 1, 0, 0, "",
         "CRLF not yet received !"},
        {"bytes after a body-less head are dropped", kGetHead + "GARBAGE", 0, 2, 1, 1, "", nullptr},
        {"first header line without colon", "GET / HTTP/1.1\r\nbogus\r\n\r\n", 1, 1, 2, 0, "",
         "colon not found in header"},
        {"header with empty name", "GET / HTTP/1.1\r\n: v\r\n\r\n", 1, 1, 2, 0, "",
         "StoreHeader failed!"},
    });

    // The first value is trimmed to "one" before the next line joins it, so the blank in "one two"
    // is the one that opens the continuation line.
    const ParseOutcome folded =
        FeedAllWays("GET / HTTP/1.1\r\nX-A:  one \r\n two\r\nX-A: second\r\n\r\n");
    EXPECT_EQ(0, folded.result);
    // A repeated name makes a second entry. It is neither merged into the first nor put in its
    // place.
    ASSERT_EQ(2u, folded.headers.size());
    EXPECT_EQ("one two", folded.headers[0].second);  // continuation appended unchanged
    EXPECT_EQ("X-A", folded.headers[1].first);
    EXPECT_EQ("second", folded.headers[1].second);
}

// The length decides the framing, so a doubtful value rejects the message before any body byte is
// stored. Plus and minus are not treated alike: "+2" counts as 2, yet even "-0" is refused.
TEST(HTTPParserTest, ContentLengthBodies) {
    // Repeated lengths are compared as text, so "5" and "+5" conflict although they are the same
    // number. An empty value alone means no body, but next to a "5" it conflicts as well. The
    // field name is matched without regard to case. 9223372036854775808 is 2^63, one more than a
    // signed 64-bit value can hold.
    RunCases({
        {"length 5", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, 2, 1, 2, "hello",
         nullptr},
        {"bytes beyond the length are not stored",
         "POST /u HTTP/1.1\r\ncontent-length: 3\r\n\r\nabcdef", 0, 2, 1, 2, "abc", nullptr},
        {"length 0 is a message without body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, 2,
         1, 1, "", nullptr},
        {"empty length is a message without body", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 0,
         2, 1, 1, "", nullptr},
        {"explicit plus sign", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nok", 0, 2, 1, 2, "ok",
         nullptr},
        {"body still coming", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel", 0, 2, 0, 2, "hel",
         nullptr},
        {"trailing letters", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to int"},
        // A minus sign must never wrap into a huge length.
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to int"},
        {"negative zero", "HTTP/1.1 200 OK\r\nContent-Length: -0\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to int"},
        {"length above 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
         1, 1, 2, 0, "", "Invalid Val, can not convert to int"},
        // The request record holds a signed 64-bit length.
        {"length above the record's range",
         "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to int"},
        // RFC 7230 3.3.2: the framing is unknown when the fields disagree.
        {"two different lengths",
         "POST /u HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 5\r\n\r\nhello", 1, 1, 2, 0, "",
         "Conflicting Content-Length values!"},
        {"two lengths, one empty",
         "POST /u HTTP/1.1\r\nContent-Length:\r\ncontent-length: 5\r\n\r\nhello", 1, 1, 2, 0, "",
         "Conflicting Content-Length values!"},
        {"two lengths, one with a sign",
         "POST /u HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: +5\r\n\r\nhello", 1, 1, 2, 0, "",
         "Conflicting Content-Length values!"},
        {"the same length twice",
         "POST /u HTTP/1.1\r\nContent-Length: 5\r\nCONTENT-LENGTH: 5\r\n\r\nhello", 0, 2, 1, 2,
         "hello", nullptr},
        {"blank inside the value", "HTTP/1.1 200 OK\r\nContent-Length: 1 2\r\n\r\n", 1, 1, 2, 0, "",
         "Invalid Val, can not convert to int"},
        {"length and transfer encoding",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\nhello", 1, 1, 2,
         0, "", "Invalid header that has both Content-Length & Transfer-Encoding!"},
        {"unknown transfer encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n", 1, 1,
         2, 0, "", "Invalid Transfer-Encoding value!"},
    });
    // A refused length logs more than the conversion message. A table row checks a single line, so
    // the second one is checked here.
    LogCapture capture;
    FeedWhole("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n");
    EXPECT_TRUE(capture.Contains("UNIDENTIFIED encoding type!"));
}

// Counterpart of the rejected 2^63 row: 2^63 - 1 is the largest length accepted. Only 2 bytes
// follow, so the message stays in progress.
TEST(HTTPParserTest, LargestContentLengthIsKept) {
    LogCapture capture;
    const ParseOutcome o =
        FeedWhole("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nab");
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(9223372036854775807ull, o.content_length);
    EXPECT_EQ("ab", o.body);
    EXPECT_EQ(STATE_IN_PROGRESS, o.state);
}

// The first slice ends inside the body, after 3 of 5 bytes. The record carries the stage, the
// length and the stored bytes over to the second call, which needs only the missing 2.
TEST(HTTPParserTest, BodyArrivesAcrossCalls) {
    LogCapture capture;
    auto info = boost::make_shared<HTTPInfo>();
    std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel";
    std::string second = "lo";
    ASSERT_EQ(0, HTTPParser::Parse(&first[0], static_cast<unsigned int>(first.size()), info));
    EXPECT_EQ(STAGE_HEAD_COMPLETE, info->GetStatus());
    EXPECT_EQ(STATE_IN_PROGRESS, info->GetState());
    EXPECT_EQ(3u, info->GetProcessedBodySize());
    EXPECT_EQ(5u, info->GetContentLength());
    // The status is set back to continue before the record is handed to Parse again.
    info->SetParsingStatus(PARSING_CONTINUE);
    ASSERT_EQ(0, HTTPParser::Parse(&second[0], static_cast<unsigned int>(second.size()), info));
    EXPECT_EQ(STATE_COMPLETE, info->GetState());
    unsigned int length = 0;
    // The two stored pieces, "hel" and "lo", come back joined in one buffer that the test must
    // free.
    char* body = info->GetBody(length);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ("hello", std::string(body, length));
    std::free(body);
}

// Sizes are hexadecimal: "a" announces 10 bytes, and "10" announces 16, so after "abc" the parser
// still waits for 13. Only the data reaches the body; size lines, extensions and trailer lines do
// not.
TEST(HTTPParserTest, ChunkedBodies) {
    // Each row starts with this accepted head, so its stage is 2 and its encoding 3 even when the
    // chunks are bad.
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A leading blank, a plus sign and a 0x prefix are accepted as long as a hex digit follows.
    // The largest size is ffffffff, and 100000000, which is 2^32, is refused. The limit on the
    // size line counts the extension too, and it applies before any line end has arrived, as the
    // row of endless zeros shows.
    RunCases({
        {"one chunk", head + "5\r\nhello\r\n0\r\n\r\n", 0, 2, 1, 3, "hello",
         "End of chunked encoded data!"},
        {"two chunks and a trailer", head + "4\r\nWiki\r\n5\r\npedia\r\n0\r\nX-T: 1\r\n\r\n", 0, 2,
         1, 3, "Wikipedia", nullptr},
        {"extension ignored", head + "a;ext=1\r\n0123456789\r\n0\r\n\r\n", 0, 2, 1, 3, "0123456789",
         nullptr},
        {"strtol forms", head + " +0x3\r\nabc\r\n0X2\r\nde\r\nA\r\n0123456789\r\n0\r\n\r\n", 0, 2,
         1, 3, "abcde0123456789", nullptr},
        // RFC 7230 4.1: a size is 1*HEXDIG; a line without one is no last
        // chunk.
        {"size without hex digits", head + "zz\r\n", 1, 2, 2, 3, "", "Invalid chunk size!"},
        {"size without hex digits after chunks",
         head + "5\r\nhello\r\n5\r\nworld\r\nxx\r\nmore\r\n0\r\n\r\n", 1, 2, 2, 3, "helloworld",
         "Invalid chunk size!"},
        {"sign without digits", head + "+\r\nabc\r\n0\r\n\r\n", 1, 2, 2, 3, "",
         "Invalid chunk size!"},
        // RFC 7230 4.1: chunk data is followed by CRLF.
        {"chunk data not followed by CRLF", head + "5\r\nhelloXX3\r\nabc", 1, 2, 2, 3, "hello",
         "Chunk data not followed by CRLF!"},
        {"chunk data followed by LF alone", head + "5\r\nhello\n0\r\n\r\n", 1, 2, 2, 3, "hello",
         "Chunk data not followed by CRLF!"},
        {"chunk data followed by CR and a byte", head + "5\r\nhello\rX0\r\n\r\n", 1, 2, 2, 3,
         "hello", "Chunk data not followed by CRLF!"},
        {"second chunk not followed by CRLF", head + "2\r\nab\r\n3\r\ncdeXY0\r\n\r\n", 1, 2, 2, 3,
         "abcde", "Chunk data not followed by CRLF!"},
        {"chunk still coming", head + "10\r\nabc", 0, 2, 0, 3, "abc", nullptr},
        {"head ends the slice", head, 0, 2, 0, 3, "", nullptr},
        {"empty size line", head + "\r\n5\r\nhello\r\n0\r\n\r\n", 1, 2, 2, 3, "", "Invalid CRLF!"},
        {"empty size line after a chunk", head + "2\r\nab\r\n\r\n", 1, 2, 2, 3, "ab",
         "Invalid CRLF!"},
        // A negative or over-wide size must not become a huge or wrapped chunk.
        {"negative size", head + "-5\r\nhello\r\n0\r\n\r\n", 1, 2, 2, 3, "", "Invalid chunk size!"},
        {"size above 32 bits", head + "100000000\r\nabc", 1, 2, 2, 3, "", "Invalid chunk size!"},
        {"size far above 64 bits", head + "fffffffffffffffffffffff\r\nabc", 1, 2, 2, 3, "",
         "Invalid chunk size!"},
        {"largest size", head + "ffffffff\r\nabc", 0, 2, 0, 3, "abc", nullptr},
        {"size line too long",
         head + std::string(kMaxChunkSizeLineBytes - 1, '0') + "1;" + "\r\nx\r\n", 1, 2, 2, 3, "",
         "Chunk size line too long!"},
        {"endless size line", head + std::string(kMaxChunkSizeLineBytes + 1, '0'), 1, 2, 2, 3, "",
         "Chunk size line too long!"},
    });
    // The longest size line accepted.
    const ParseOutcome longest =
        FeedAllWays(head + std::string(kMaxChunkSizeLineBytes - 1, '0') + "1\r\nx\r\n0\r\n\r\n");
    // The zeros and the final "1" together fill kMaxChunkSizeLineBytes exactly. Leading zeros do
    // not change the value, so the chunk holds the single byte "x".
    EXPECT_EQ(0, longest.result);
    EXPECT_EQ(STATE_COMPLETE, longest.state);
    EXPECT_EQ("x", longest.body);
}

TEST(HTTPParserTest, ChunkSplitsOfThePart) {
    LogCapture capture;
    const std::string message =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    // Finds the size line, because the head contains no "5" followed by CRLF.
    const std::size_t body = message.find("5\r\n");
    // The three cuts fall between CR and LF of the size line, inside the data, and between CR and
    // LF after the data. Each needs the parser to remember its position within a chunk from one
    // slice to the next.
    for (const char* after : {"5\r", "5\r\nhel", "5\r\nhello\r"}) {
        SCOPED_TRACE(after);
        const ParseOutcome o = FeedSlices(message, {body + std::string(after).size()});
        EXPECT_EQ(0, o.result);
        EXPECT_EQ(STATE_COMPLETE, o.state);
        EXPECT_EQ("hello", o.body);
    }
}

TEST(HTTPParserTest, LargeBodiesWholeAndSliced) {
    std::string payload(64 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // As 7 is odd, the pattern runs through all 256 byte values, including CR, LF and NUL.
        // Body bytes must be counted, not searched for line ends.
        payload[i] = static_cast<char>(i * 7 + 3);
    }
    const ParseOutcome length =
        FeedAllWays("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(payload.size()) +
                    "\r\n\r\n" + payload);
    EXPECT_EQ(STATE_COMPLETE, length.state);
    // Compared inside EXPECT_TRUE, so a failure does not print two bodies of 64 KiB.
    EXPECT_TRUE(length.body == payload);

    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The position moves on by the old size before the size grows, giving chunks of 1, 4, 13, 40
    // and so on up to 29524 bytes. These ten cover 44281 bytes, and substr cuts the eleventh from
    // 88573 to the remaining 21255.
    for (std::size_t at = 0, size = 1; at < payload.size(); at += size, size = size * 3 + 1) {
        const std::string piece = payload.substr(at, size);
        char line[32];
        // The size line is built from the piece and not from the planned size, which is too large
        // for the last chunk.
        std::snprintf(line, sizeof(line), "%zx\r\n", piece.size());
        chunked += line + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const ParseOutcome chunks = FeedAllWays(chunked);
    EXPECT_EQ(STATE_COMPLETE, chunks.state);
    EXPECT_TRUE(chunks.body == payload);
}

// A null buffer, a zero length and a null record are each refused with 1. The first two calls are
// given a valid record, and the last check shows that they left it unparsed.
TEST(HTTPParserTest, InvalidParams) {
    LogCapture capture;
    char byte = 'G';
    auto info = boost::make_shared<HTTPInfo>();
    boost::shared_ptr<HTTPInfo> none;
    EXPECT_EQ(1, HTTPParser::Parse(nullptr, 1, info));
    EXPECT_EQ(1, HTTPParser::Parse(&byte, 0, info));
    EXPECT_EQ(1, HTTPParser::Parse(&byte, 1, none));
    EXPECT_TRUE(capture.Contains("Invalid params!!!"));
    EXPECT_EQ(STAGE_NOTHING_PARSED, info->GetStatus());
}

TEST(HTTPParserTest, CleanedRecordParsesTheNextMessage) {
    LogCapture capture;
    auto info = boost::make_shared<HTTPInfo>();
    std::string first = "HTTP/1.1 500 Oops\r\nContent-Length: 2\r\n\r\nxy";
    // A copy, because Parse is handed a writable buffer and kGetHead is const.
    std::string second = kGetHead;
    ASSERT_EQ(0, HTTPParser::Parse(&first[0], static_cast<unsigned int>(first.size()), info));
    // No SetParsingStatus is needed between the messages, as CleanInfo alone makes the record
    // ready. The stored body, the response fields and the old Content-Length must all be gone, or
    // the second message would be read as a continuation of the first.
    info->CleanInfo();
    ASSERT_EQ(0, HTTPParser::Parse(&second[0], static_cast<unsigned int>(second.size()), info));
    EXPECT_EQ(STATE_COMPLETE, info->GetState());
    EXPECT_TRUE(info->IsRequest());
    EXPECT_EQ(0u, info->GetProcessedBodySize());
    std::string value;
    EXPECT_EQ(1, info->GetHeaderValue("Content-Length", value));
}

}  // namespace
