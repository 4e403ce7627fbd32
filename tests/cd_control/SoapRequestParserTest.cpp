/*
 * Runs tables of inputs through two free functions, ExtractServiceTypeAndAction for the SOAPACTION
 * value and ParseSOAPMessage for the body. Both return 1 for accepted and 0 for refused and hand
 * their results back through out parameters. Envelope() wraps an action element between two shared
 * constants, so a test can work out where a cut falls from the lengths of the constants. The last
 * test chains the steps: it builds a whole request, feeds it to the HTTP parser helper, and parses
 * the body only when the header value was accepted.
 */
#include "cd_control/SoapRequestParser.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/SliceFeed.h"

using namespace vrx_upnp::cd_control;

namespace {

TEST(SoapRequestParserTest, SoapActionValues) {
    struct Case {
        const char* value;
        int result;
        // Service and action are compared only in rows whose result is 1. The empty strings in
        // refused rows are fillers and say nothing about what the outputs hold after a refusal.
        const char* service;
        const char* action;
    };
    // For urn:x-test:service:A#B:1#Act the split at the last '#' gives service
    // urn:x-test:service:A#B:1 and action Act; a split at the first would give
    // urn:x-test:service:A and B:1#Act. The refused rows near the end hold the right words in the
    // wrong place, or nothing after the '#', so finding "urn:" and ":service:" somewhere in the
    // value is not enough.
    const Case cases[] = {
        {"\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", 1,
         "urn:schemas-upnp-org:service:ContentDirectory:1", "Browse"},
        {"\"urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo\"", 1,
         "urn:schemas-upnp-org:service:ConnectionManager:1", "GetProtocolInfo"},
        // Quotes are optional: nothing is cut off an unquoted value.
        {"urn:schemas-upnp-org:service:ContentDirectory:1#Browse", 1,
         "urn:schemas-upnp-org:service:ContentDirectory:1", "Browse"},
        // The last '#' splits.
        {"\"urn:x-test:service:A#B:1#Act\"", 1, "urn:x-test:service:A#B:1", "Act"},
        {"urn:x-test:service:A#B:1#Act", 1, "urn:x-test:service:A#B:1", "Act"},
        // A quote at one end only.
        {"\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse", 0, "", ""},
        {"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", 0, "", ""},
        {"\"", 0, "", ""},
        {"\"\"", 0, "", ""},
        {"", 0, "", ""},
        // No action named.
        {"\"urn:x-test:service:A:1\"", 0, "", ""},
        {"urn:x-test:service:A:1", 0, "", ""},
        {"\"schemas-upnp-org:service:A:1#B\"", 0, "", ""},
        {"\"urn:schemas-upnp-org:A:1#B\"", 0, "", ""},
        {"#urn:service:", 0, "", ""},
        {"\"#urn:service:\"", 0, "", ""},
        {"\"urn:x:service:A:1#\"", 0, "", ""},
        {"urn:x:service:A:1#", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Fresh strings for each row, so that a result left by an earlier row cannot satisfy a
        // later one.
        std::string service;
        std::string action;
        ASSERT_EQ(c.result, ExtractServiceTypeAndAction(c.value, service, action));
        if (c.result == 1) {
            EXPECT_EQ(c.service, service);
            EXPECT_EQ(c.action, action);
        }
    }
}

// Stops right after the Body start tag. A row that appends only an action element therefore leaves
// both Body and Envelope open, which is how the cut rows are made.
const char kEnvelopeStart[] =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
// Take its length with strlen, which gives 22; sizeof would count the terminating NUL as well and
// shift every cut computed from it by one byte.
const char kEnvelopeEnd[] = "</s:Body></s:Envelope>";

std::string Envelope(const std::string& inner) {
    return kEnvelopeStart + inner + kEnvelopeEnd;
}

TEST(SoapRequestParserTest, Envelopes) {
    struct Case {
        std::string body;
        int result;
        // Expected name and value pairs in document order. The count is compared for refused rows
        // too, so a refusal must leave the vector empty.
        std::vector<std::pair<std::string, std::string>> arguments;
    };
    // SortCriteria is an empty element. It still takes its place as the sixth argument, and its
    // value is expected as a single space, not as an empty string.
    const std::string browse =
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
        "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
        "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>25</RequestedCount>"
        "<SortCriteria></SortCriteria></u:Browse>";
    // The 8 in the Header row is the length of the Body start tag that gets replaced. In the rows
    // with a NUL the explicit length 2 is needed, because a string built from the bare literal
    // would end at the NUL and lose the character after it. The cut rows turn on the action
    // element: with its end tag whole the arguments count, but with that tag one '>' short the
    // message is refused, although X itself was complete.
    const Case cases[] = {
        {Envelope(
             "<u:GetProtocolInfo xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\"/>"),
         1,
         {}},
        {Envelope(browse),
         1,
         {{"ObjectID", "0"},
          {"BrowseFlag", "BrowseDirectChildren"},
          {"Filter", "*"},
          {"StartingIndex", "0"},
          {"RequestedCount", "25"},
          {"SortCriteria", " "}}},
        // Entities stay as written.
        {Envelope("<u:A xmlns:u=\"urn:x\"><In>a&amp;b</In></u:A>"), 1, {{"In", "a&amp;b"}}},
        // Another prefix.
        {"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><u:A "
         "xmlns:u=\"urn:x\"><X>1</X></u:A></e:Body></e:Envelope>",
         1,
         {{"X", "1"}}},
        // A SOAP Header before the Body.
        {std::string(kEnvelopeStart)
                 .replace(std::string(kEnvelopeStart).find("<s:Body>"), 8, "<s:Header/><s:Body>") +
             "<u:A xmlns:u=\"urn:x\"/>" + kEnvelopeEnd,
         0,
         {}},
        // Body without an action.
        {Envelope(""), 0, {}},
        {"not xml at all", 0, {}},
        {"", 0, {}},
        {"<s:Envelope xmlns:s=\"urn:s\"><s:Body><u:A><B>1</B>", 0, {}},
        // A UTF-8 byte-order mark first.
        {"\xEF\xBB\xBF" + Envelope("<u:A xmlns:u=\"urn:x\"><X>1</X></u:A>"), 1, {{"X", "1"}}},
        {"\xEF\xBB\xBF", 0, {}},
        {"\xEF\xBB" + Envelope("<u:A xmlns:u=\"urn:x\"/>"), 0, {}},
        // Closing tags cut: only the envelope's may be missing.
        {std::string(kEnvelopeStart) + "<u:A xmlns:u=\"urn:x\"><X>1</X></u:A></s:Body></s:Env",
         1,
         {{"X", "1"}}},
        {std::string(kEnvelopeStart) + "<u:A xmlns:u=\"urn:x\"><X>1</X></u:A>", 1, {{"X", "1"}}},
        {std::string(kEnvelopeStart) + "<u:A xmlns:u=\"urn:x\"><X>1</X></u:A></s:Bo",
         1,
         {{"X", "1"}}},
        {std::string(kEnvelopeStart) + "<u:A xmlns:u=\"urn:x\"><X>1</X></u:A", 0, {}},
        {std::string(kEnvelopeStart) + "<u:A xmlns:u=\"urn:x\"><X>1</X>", 0, {}},
        // Something other than the envelope's end tag where it was cut.
        {std::string(kEnvelopeStart) + "<u:A xmlns:u=\"urn:x\"/></s:Other", 0, {}},
        {std::string(kEnvelopeStart) + "<u:A xmlns:u=\"urn:x\"/><u:B", 0, {}},
        {std::string(kEnvelopeStart) + "<u:A xmlns:u=\"urn:x\"/>text", 0, {}},
        {Envelope("<u:A xmlns:u=\"urn:x\"/>") + "<", 0, {}},
        // The text ends at its first NUL, and so does the search for a cut.
        {Envelope("<u:A xmlns:u=\"urn:x\"/>") + std::string("\0<", 2), 1, {}},
        {std::string(kEnvelopeStart) + "<u:A xmlns:u=\"urn:x\"/></s:Bo" + std::string("\0>", 2),
         1,
         {}},
        // An element after the Body still open.
        {std::string(kEnvelopeStart) + "<u:A xmlns:u=\"urn:x\"/></s:Body><s:X>", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<boost::shared_ptr<StrArgument>> arguments;
        ASSERT_EQ(c.result, ParseSOAPMessage(c.body, arguments));
        // Must be an ASSERT: the loop below indexes the expected list with the index of the actual
        // one, so differing sizes would read past its end.
        ASSERT_EQ(c.arguments.size(), arguments.size());
        for (size_t i = 0; i < arguments.size(); ++i) {
            EXPECT_EQ(c.arguments[i].first, arguments[i]->name);
            EXPECT_EQ(c.arguments[i].second, arguments[i]->value);
        }
    }
}

// Control points commonly indent their envelopes.
TEST(SoapRequestParserTest, IndentedEnvelope) {
    // Here each element is surrounded by line breaks and spaces, so the parser meets whitespace
    // text before the Body, before the action element and between the arguments.
    const std::string body =
        "<?xml version=\"1.0\"?>\n<s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n  <s:Body>\n    "
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\n      "
        "<ObjectID>0</ObjectID>\n      <Filter>*</Filter>\n    </u:Browse>\n  </s:Body>\n"
        "</s:Envelope>\n";
    std::vector<boost::shared_ptr<StrArgument>> arguments;
    ASSERT_EQ(1, ParseSOAPMessage(body, arguments));
    // Exactly two: the whitespace between ObjectID and Filter must not turn up as arguments of its
    // own.
    ASSERT_EQ(2u, arguments.size());
    EXPECT_EQ("ObjectID", arguments[0]->name);
    EXPECT_EQ("0", arguments[0]->value);
    EXPECT_EQ("Filter", arguments[1]->name);
}

// Every prefix of an envelope that holds the whole action element parses
// to the same arguments; every shorter one fails.
TEST(SoapRequestParserTest, EveryCutAfterTheActionElementAndNoneBefore) {
    const std::string action =
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\n      "
        "<ObjectID>0</ObjectID>\n      <Filter>*</Filter>\n    </u:Browse>";
    // One compact body and one indented body with a trailing newline, so that cuts also fall
    // inside whitespace between the closing tags.
    const std::string bodies[] = {
        Envelope(action),
        "<?xml version=\"1.0\"?>\n<s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "\n  <s:Body>\n    " +
            action + "\n  </s:Body>\n</s:Envelope>\n",
    };
    // Lives across both loops, since every prefix shorter than the action element is a failing
    // parse.
    vrx_test::LogCapture quiet;
    for (const std::string& body : bodies) {
        // The offset just past the '>' of the action's end tag. A prefix of exactly this many
        // bytes is the shortest one that must parse; one byte less must fail.
        const std::size_t complete = body.find("</u:Browse>") + std::strlen("</u:Browse>");
        // Both ends are included: length 0 is the empty message, and body.size() is the uncut one.
        for (std::size_t length = 0; length <= body.size(); ++length) {
            SCOPED_TRACE(body.substr(0, length));
            std::vector<boost::shared_ptr<StrArgument>> arguments;
            const int result = ParseSOAPMessage(body.substr(0, length), arguments);
            if (length < complete) {
                ASSERT_EQ(0, result);
                // Matters most for cuts after the ObjectID element: that argument was already
                // complete, yet it must not be handed out with a failed result.
                EXPECT_TRUE(arguments.empty());
                continue;
            }
            ASSERT_EQ(1, result);
            ASSERT_EQ(2u, arguments.size());
            EXPECT_EQ("ObjectID", arguments[0]->name);
            EXPECT_EQ("0", arguments[0]->value);
            EXPECT_EQ("Filter", arguments[1]->name);
            EXPECT_EQ("*", arguments[1]->value);
        }
    }
}

// Returns the value of the first header whose name matches without regard to case. A missing
// header gives an empty string, just like an empty value; the caller can pass that on because
// ExtractServiceTypeAndAction refuses an empty value.
std::string HeaderOf(const vrx_test::ParseOutcome& outcome, const std::string& name) {
    for (const auto& header : outcome.headers) {
        if (boost::algorithm::iequals(header.first, name)) {
            return header.second;
        }
    }
    return std::string();
}

// The request forms other stacks send, through the incremental HTTP parser
// fed whole, at every split point and byte by byte, then through the SOAP
// parsers as the control server uses them.
TEST(SoapRequestParserTest, WireFormsInEverySlicing) {
    // The ObjectID text is three characters in five bytes. Each hex escape ends by itself, because
    // 't' is no hex digit and cannot be drawn into it.
    const std::string action =
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:"
        "1\"><ObjectID>\xC3\xA9t\xC3\xA9</ObjectID></u:Browse>";
    const std::string envelope = Envelope(action);
    // Characters, not bytes: two two-byte characters counted once each.
    const std::size_t characters = envelope.size() - 2;
    struct Case {
        const char* what;
        std::string soapAction;  // header line value; empty: no header
        std::string body;
        // Sent as the Content-Length whatever the real size of the body is. A smaller number cuts
        // the body the SOAP parser sees, and the surplus bytes still follow on the wire.
        std::size_t contentLength;
        int result;  // 1: accepted with ObjectID "été"
    };
    const std::string quoted = "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"";
    const std::string bare = "urn:schemas-upnp-org:service:ContentDirectory:1#Browse";
    // The lengths place the cuts. Counting characters makes the length 2 too small, so the body
    // ends in "</s:Envelop" and is still accepted. Taking off the 22 bytes of kEnvelopeEnd ends it
    // right after the action's end tag, also accepted. One byte less removes the '>' of that tag,
    // and the message is refused.
    const Case cases[] = {
        {"quoted", quoted, envelope, envelope.size(), 1},
        {"unquoted", bare, envelope, envelope.size(), 1},
        {"opening quote only", "\"" + bare, envelope, envelope.size(), 0},
        {"closing quote only", bare + "\"", envelope, envelope.size(), 0},
        {"empty SOAPACTION", "", envelope, envelope.size(), 0},
        {"byte-order mark", quoted, "\xEF\xBB\xBF" + envelope, envelope.size() + 3, 1},
        {"Content-Length in characters", quoted, envelope, characters, 1},
        {"envelope tail cut", quoted, envelope, envelope.size() - std::strlen(kEnvelopeEnd), 1},
        {"action element cut", quoted, envelope, envelope.size() - std::strlen(kEnvelopeEnd) - 1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string request =
            "POST /ctl/ContentDirectory HTTP/1.1\r\nHOST: 10.77.0.1:49300\r\n"
            "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
        if (!c.soapAction.empty()) {
            request += "SOAPACTION: " + c.soapAction + "\r\n";
        }
        request += "CONTENT-LENGTH: " + std::to_string(c.contentLength) + "\r\n\r\n" + c.body;
        const vrx_test::ParseOutcome outcome = vrx_test::FeedAllWays(request);
        // Expected for every row, also those with result 0: the HTTP request itself is well
        // formed, and the refusal has to come from the SOAP functions.
        ASSERT_EQ(0, outcome.result);
        ASSERT_EQ(c.contentLength, outcome.body.size());
        std::string service;
        std::string name;
        std::vector<boost::shared_ptr<StrArgument>> arguments;
        // The body is parsed only after the header value was accepted. A 0 from either step gives
        // 0, so a row does not show by itself which of the two refused it.
        const int result =
            ExtractServiceTypeAndAction(HeaderOf(outcome, "SOAPACTION"), service, name) == 1
                ? ParseSOAPMessage(outcome.body, arguments)
                : 0;
        ASSERT_EQ(c.result, result);
        if (result == 1) {
            EXPECT_EQ("urn:schemas-upnp-org:service:ContentDirectory:1", service);
            EXPECT_EQ("Browse", name);
            ASSERT_EQ(1u, arguments.size());
            EXPECT_EQ("ObjectID", arguments[0]->name);
            EXPECT_EQ("\xC3\xA9t\xC3\xA9", arguments[0]->value);
        }
    }
}

}  // namespace
