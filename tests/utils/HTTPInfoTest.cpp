/*
 * Exercises the message record: its lookup tables for status phrases and methods, its header
 * store, body pieces, reset and copying. A test starts either from a default-constructed HTTPInfo,
 * when the initial values matter, or from Parsed, which runs a whole message through HTTPParser so
 * that start line, headers and body state agree. Body tests then add pieces with StoreData and
 * drain them with ReadBody or GetBody, after which the processed size is zero again. A LogCapture
 * is held around calls whose log lines are checked.
 */
#include "utils/HTTPInfo.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "utils/HTTPParser.h"
#include "utils/PlatformLog.h"

using namespace vrx_upnp::utils;
using vrx_test::LogCapture;

namespace {

// The message is taken by value because Parse is handed a writable buffer. That buffer dies on
// return, so tests that read the body afterwards also depend on the record keeping its own bytes.
// A failed parse is reported, but the record still comes back.
boost::shared_ptr<HTTPInfo> Parsed(std::string message) {
    LogCapture quiet;
    auto info = boost::make_shared<HTTPInfo>();
    EXPECT_EQ(0, HTTPParser::Parse(&message[0], static_cast<unsigned int>(message.size()), info));
    // Puts the status back to continue, so a PARSING_DONE seen later must come from the call under
    // test and not from this parse.
    info->SetParsingStatus(PARSING_CONTINUE);
    return info;
}

// Three groups of codes: listed ones, unlisted ones from 100 to 599, and those outside that range.
// For example, 399 has no entry and falls back to the phrase of 300. 4294967295 is the largest
// 32-bit value and must take the UNKNOWN path like 600.
TEST(HTTPInfoTest, StatusPhrases) {
    const struct {
        unsigned int code;
        const char* phrase;
    } cases[] = {
        {100, "Continue"},
        {122, "Request-URI too long"},
        {206, "Partial Content"},
        {226, "IM Used"},
        {308, "Resume Incomplete"},
        {404, "Not Found"},
        {416, "Requested Range Not Satisfiable"},
        {505, "HTTP Version not supported"},
        // Codes missing from the table take the phrase of their class.
        {199, "Continue"},
        {299, "OK"},
        {399, "Multiple Choices"},
        {418, "Bad Request"},
        {599, "Internal Server Error"},
        {0, "UNKNOWN"},
        {99, "UNKNOWN"},
        {600, "UNKNOWN"},
        {4294967295u, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.phrase, GetStatusString(c.code)) << c.code;
    }
}

TEST(HTTPInfoTest, MethodTable) {
    const char* methods[] = {"GET",       "HEAD",        "POST",    "NOTIFY",
                             "SUBSCRIBE", "UNSUBSCRIBE", "M-SEARCH"};
    // The index doubles as the enumerator value, so the order of the names above must match
    // HTTPRequest from 0 to 6. Moving an enumerator breaks both directions of the lookup.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(i, GetRequestType(methods[i]));
        EXPECT_STREQ(methods[i], GetRequestString(static_cast<HTTPRequest>(i)));
    }
    // The match is exact: lower case, an empty string or a trailing blank all miss. The text
    // "UNKNOWN" is what the reverse lookup prints for HTTP_UNKNOWN, and it maps back to it.
    EXPECT_EQ(HTTP_UNKNOWN, GetRequestType("get"));
    EXPECT_EQ(HTTP_UNKNOWN, GetRequestType(""));
    EXPECT_EQ(HTTP_UNKNOWN, GetRequestType("UNKNOWN"));
    EXPECT_EQ(HTTP_UNKNOWN, GetRequestType("GET "));
    EXPECT_STREQ("UNKNOWN", GetRequestString(HTTP_UNKNOWN));
}

TEST(HTTPInfoTest, FreshRecord) {
    HTTPInfo info;
    EXPECT_EQ(HTTP_UNKNOWN, info.GetRequestType());
    EXPECT_EQ(0, info.GetStatus());
    EXPECT_EQ(0, info.GetState());
    EXPECT_EQ(PARSING_CONTINUE, info.GetParsingStatus());
    EXPECT_FALSE(info.IsRequest());
    EXPECT_EQ(0u, info.GetContentLength());
    EXPECT_EQ(0u, info.GetProcessedBodySize());
    LogCapture capture;
    // The marker shows that a getter which fails leaves its output alone. The two failures also
    // have different codes, 1 for the start line and 3002 for the URI.
    std::string out = "keep";
    EXPECT_EQ(1, info.GetStartLine(out));
    EXPECT_EQ(3002, info.GetURI(out));
    EXPECT_EQ("keep", out);
    EXPECT_TRUE(capture.Contains("Empty start line"));
    EXPECT_TRUE(capture.Contains("Uri value empty"));
}

// SetHeader appends and does not replace, so both spellings of the length stay stored, and a
// lookup that ignores case returns the value set first.
TEST(HTTPInfoTest, HeaderLookup) {
    HTTPInfo info;
    EXPECT_EQ(0, info.SetHeader("Content-Length", "5"));
    EXPECT_EQ(0, info.SetHeader("CONTENT-LENGTH", "7"));
    EXPECT_EQ(0, info.SetHeader("X-Empty", ""));
    std::string value = "unchanged";
    EXPECT_EQ(0, info.GetHeaderValue("content-length", value));
    EXPECT_EQ("5", value);  // the first of duplicates
    // A header with an empty value counts as found: the result is 0 and the output is overwritten.
    // A missing header gives 1 and leaves the output as it was. The name one letter short makes
    // sure that a prefix does not match.
    EXPECT_EQ(0, info.GetHeaderValue("x-empty", value));
    EXPECT_EQ("", value);
    value = "unchanged";
    EXPECT_EQ(1, info.GetHeaderValue("Content-Lengt", value));
    EXPECT_EQ("unchanged", value);

    LogCapture capture;
    EXPECT_EQ(1, info.GetHeaderValue(nullptr, value));
    EXPECT_EQ(1, info.GetHeaderValue("", value));
    EXPECT_EQ("unchanged", value);
    auto lines = capture.Lines();
    // One line for the null name and one for the empty name.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(vrx_utils::platform::kLogError, lines[0].priority);
    EXPECT_NE(std::string::npos, lines[0].text.find("Invalid input"));

    capture.Clear();
    EXPECT_EQ(1, info.SetHeader("", "v"));
    lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(vrx_utils::platform::kLogVerbose, lines[0].priority);  // level I
    EXPECT_NE(std::string::npos, lines[0].text.find("Invalid input"));

    std::vector<NameValue*> headers;
    EXPECT_EQ(0, info.GetHeader(headers));
    // Three entries, so the call with the empty name stored nothing. They keep the order and the
    // spelling in which they were set.
    ASSERT_EQ(3u, headers.size());
    EXPECT_EQ("CONTENT-LENGTH", headers[1]->name);
    EXPECT_EQ("7", headers[1]->value);
}

// The token search covers each line with the given name, not just the first as GetHeaderValue
// does. Values are split at commas, blanks around a token are dropped and case is ignored, so
// "keep-alive ,  Close" holds "keep-alive" and "close". A token must match in full.
TEST(HTTPInfoTest, HeaderTokensAreFoundInAnyLineAndListPlace) {
    HTTPInfo info;
    EXPECT_EQ(0, info.SetHeader("Connection", "TE"));
    EXPECT_EQ(0, info.SetHeader("connection", "keep-alive ,  Close"));
    EXPECT_EQ(0, info.SetHeader("X-Other", "upgrade"));
    EXPECT_TRUE(info.HasHeaderToken("Connection", "close"));
    EXPECT_TRUE(info.HasHeaderToken("CONNECTION", "te"));
    EXPECT_TRUE(info.HasHeaderToken("Connection", "Keep-Alive"));
    EXPECT_FALSE(info.HasHeaderToken("Connection", "upgrade"));  // another header's
    EXPECT_FALSE(info.HasHeaderToken("Connection", "clos"));
    EXPECT_FALSE(info.HasHeaderToken("Upgrade", "close"));
}

TEST(HTTPInfoTest, FormatsStartLineAndHead) {
    auto response = Parsed("HTTP/1.1 404 Gone Away\r\nServer: x\r\n\r\n");
    // The line is rebuilt from the parsed fields, so the received reason "Gone Away" gives way to
    // the table phrase for 404. An unlisted method loses its text in the same way, and BREW below
    // comes out as UNKNOWN.
    response->FormatStartLine();
    std::string line;
    EXPECT_EQ(0, response->GetStartLine(line));
    EXPECT_EQ("HTTP/1.1 404 Not Found\r\n", line);

    auto request = Parsed("GET /a HTTP/1.0\r\nHost: h\r\nAccept:\r\n\r\n");
    std::string head;
    // The string overload writes the whole head, closing blank line included. A blank always
    // follows the colon, so "Accept:" comes back as "Accept: " and the output need not equal the
    // input byte for byte.
    EXPECT_EQ(0, request->GetHeader(head));
    EXPECT_EQ("GET /a HTTP/1.0\r\nHost: h\r\nAccept: \r\n\r\n", head);

    auto unknown = Parsed("BREW /pot HTTP/1.1\r\n\r\n");
    unknown->FormatStartLine();
    unknown->GetStartLine(line);
    EXPECT_EQ("UNKNOWN /pot HTTP/1.1\r\n", line);
}

TEST(HTTPInfoTest, StoreDataStopsAtContentLength) {
    auto info = Parsed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345678");
    ASSERT_EQ(8u, info->GetProcessedBodySize());
    EXPECT_EQ(0, info->GetState());
    // With 8 of 10 bytes stored there is room for 2, so only "ab" is taken from "abcde". The
    // surplus is no error, and reaching the length marks the message complete.
    EXPECT_EQ(0, info->StoreData("abcde", 5));
    EXPECT_EQ(10u, info->GetProcessedBodySize());
    EXPECT_EQ(STATE_COMPLETE, info->GetState());
    EXPECT_EQ(PARSING_DONE, info->GetParsingStatus());
    std::string body;
    info->ReadBody(body);
    EXPECT_EQ("12345678ab", body);
    EXPECT_EQ(0u, info->GetProcessedBodySize());
}

// A fresh record reports a length of 0, yet that does not cap StoreData here: 2, 0 and 3 bytes add
// up to 5.
TEST(HTTPInfoTest, GetBodyJoinsPiecesInOrder) {
    HTTPInfo info;
    info.StoreData("ab", 2);
    info.StoreData("", 0);
    info.StoreData("cde", 3);
    EXPECT_EQ(5u, info.GetProcessedBodySize());
    unsigned int length = 0;
    char* body = info.GetBody(length);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ("abcde", std::string(body, length));
    // The caller owns the joined buffer and must release it with free. It is read with its length,
    // as nothing here relies on a closing NUL.
    std::free(body);
    EXPECT_EQ(0u, info.GetProcessedBodySize());
    // Preset to a nonzero value to show that GetBody writes 0 when it returns null.
    length = 7;
    EXPECT_EQ(nullptr, info.GetBody(length));
    EXPECT_EQ(0u, length);

    info.StoreData("xyz", 3);
    body = info.GetBody(length);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ("xyz", std::string(body, length));
    std::free(body);

    // Empty pieces alone give no buffer.
    info.StoreData("", 0);
    info.StoreData("", 0);
    EXPECT_EQ(nullptr, info.GetBody(length));
    EXPECT_EQ(0u, length);
}

TEST(HTTPInfoTest, CleanInfoKeepsPeerAddressesOnly) {
    // Only 2 of the 4 declared bytes arrive, so there is an unfinished body for CleanInfo to
    // discard.
    auto info = Parsed("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab");
    info->SetClientIpAddress("10.0.0.9");
    info->SetMyIpAddress("10.0.0.1");
    info->SetClientPort(5555);
    info->CleanInfo();
    std::string ip;
    info->GetClientIpAddress(ip);
    EXPECT_EQ("10.0.0.9", ip);
    info->GetMyIpAddress(ip);
    EXPECT_EQ("10.0.0.1", ip);
    // The port does not survive with the addresses: 5555 becomes 0. Starting at -1 proves that the
    // getter wrote the value.
    int port = -1;
    info->GetClientPort(port);
    EXPECT_EQ(0, port);
    EXPECT_EQ(HTTP_UNKNOWN, info->GetRequestType());
    EXPECT_EQ(0u, info->GetStatusCode());
    EXPECT_EQ(0u, info->GetContentLength());
    EXPECT_EQ(0u, info->GetEncodingType());
    EXPECT_EQ(0, info->GetStatus());
    EXPECT_EQ(0u, info->GetProcessedBodySize());
    int major = -1, minor = -1;
    info->GetHTTPVersion(major, minor);
    EXPECT_EQ(0, major);
    EXPECT_EQ(0, minor);
    std::vector<NameValue*> headers;
    info->GetHeader(headers);
    EXPECT_TRUE(headers.empty());
}

TEST(HTTPInfoTest, CopyIsDeep) {
    auto original = Parsed("POST /u HTTP/1.1\r\nContent-Length: 6\r\nX-A: b\r\n\r\nabc");
    original->SetClientIpAddress("10.0.0.2");
    original->SetClientPort(80);
    // The copy is made before the original is cleaned and given a new header. Had the two shared
    // header entries, the lookups below would miss "X-A" or find "X-New".
    HTTPInfo copy(*original);
    original->CleanInfo();
    original->SetHeader("X-New", "n");

    std::string value;
    EXPECT_EQ(0, copy.GetHeaderValue("x-a", value));
    EXPECT_EQ("b", value);
    EXPECT_EQ(1, copy.GetHeaderValue("X-New", value));
    EXPECT_EQ(HTTP_POST, copy.GetRequestType());
    EXPECT_EQ(6u, copy.GetContentLength());
    int port = 0;
    copy.GetClientPort(port);
    EXPECT_EQ(80, port);
    // The copy goes on parsing where the original stood.
    auto resumed = boost::make_shared<HTTPInfo>(copy);
    // The record holds "abc" of 6 bytes, so "def" completes it and "XYZ" is dropped.
    char rest[] = "defXYZ";
    EXPECT_EQ(0, HTTPParser::Parse(rest, 6, resumed));
    EXPECT_EQ(STATE_COMPLETE, resumed->GetState());
    std::string body;
    resumed->ReadBody(body);
    EXPECT_EQ("abcdef", body);
    // ReadBody appends to the string, which still holds "abcdef". The added "abc" is the copy's
    // own body, untouched by the parsing done on resumed.
    copy.ReadBody(body);
    EXPECT_EQ("abcdefabc", body);
}

}  // namespace
