/*
 * Checks how a SOAP control request is taken apart, first its SOAPACTION value and then its
 * envelope. ExtractServiceTypeAndAction turns the header into a service type and an action name,
 * and ParseSOAPMessage turns the body into an ordered list of name and value pairs. Both report 1
 * for success and 0 for rejection. The tables also pin unusual results that callers can come to
 * depend on, such as an empty argument arriving as a single space.
 */
#include "cd_control/SoapRequestParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vrx_upnp::cd_control;

namespace {

TEST(SoapRequestParserTest, SoapActionValues) {
    struct Case {
        const char* value;
        int result;
        const char* service;
        const char* action;
    };
    // In a normal value the surrounding quotes are dropped and the text is cut at the last '#', so
    // A#B:1#Act gives a service ending in A#B:1 and the action Act. With no '#', one quote stays
    // behind in each result. The rejected rows lack "urn:" at the start, lack ":service:", or have
    // nothing usable after the '#'.
    const Case cases[] = {
        {"\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", 1,
         "urn:schemas-upnp-org:service:ContentDirectory:1", "Browse"},
        {"\"urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo\"", 1,
         "urn:schemas-upnp-org:service:ConnectionManager:1", "GetProtocolInfo"},
        // The last '#' splits.
        {"\"urn:x-test:service:A#B:1#Act\"", 1, "urn:x-test:service:A#B:1", "Act"},
        // Without '#': whole value less its first / last character.
        {"\"urn:x-test:service:A:1\"", 1, "urn:x-test:service:A:1\"", "\"urn:x-test:service:A:1"},
        {"", 0, "", ""},
        {"\"schemas-upnp-org:service:A:1#B\"", 0, "", ""},
        {"\"urn:schemas-upnp-org:A:1#B\"", 0, "", ""},
        {"#urn:service:", 0, "", ""},
        {"\"urn:x:service:A:1#\"", 0, "", ""},
        {"\"urn:x:service:A:1#", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string service;
        std::string action;
        ASSERT_EQ(c.result, ExtractServiceTypeAndAction(c.value, service, action));
        // What a rejected value leaves in the two outputs is not checked, so callers should not
        // read them after a 0.
        if (c.result == 1) {
            EXPECT_EQ(c.service, service);
            EXPECT_EQ(c.action, action);
        }
    }
}

// Kept apart from the closing tags so that a case can alter the opening, as the one with a SOAP
// Header does.
const char kEnvelopeStart[] =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
const char kEnvelopeEnd[] = "</s:Body></s:Envelope>";

std::string Envelope(const std::string& inner) {
    return kEnvelopeStart + inner + kEnvelopeEnd;
}

TEST(SoapRequestParserTest, Envelopes) {
    struct Case {
        std::string body;
        int result;
        // Arguments are compared by position, so their order in the envelope is part of the
        // expected result.
        std::vector<std::pair<std::string, std::string>> arguments;
    };
    // SortCriteria is left empty on purpose, since its expected value is one space and not an
    // empty string.
    const std::string browse =
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
        "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
        "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>25</RequestedCount>"
        "<SortCriteria></SortCriteria></u:Browse>";
    // The Header case replaces the 8 characters of "<s:Body>" with "<s:Header/><s:Body>" and
    // expects rejection, even though the action after it is well formed. The Body must therefore
    // be the first child of the Envelope. Entities are passed on undecoded, so "a&amp;b" keeps its
    // five-character escape. Namespace prefixes are free, as the row with "e:" shows.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<boost::shared_ptr<StrArgument>> arguments;
        ASSERT_EQ(c.result, ParseSOAPMessage(c.body, arguments));
        // Stops before the loop can index past the shorter list. It also requires a rejected
        // envelope to yield no arguments, including the truncated one, whose element B was already
        // complete.
        ASSERT_EQ(c.arguments.size(), arguments.size());
        for (size_t i = 0; i < arguments.size(); ++i) {
            EXPECT_EQ(c.arguments[i].first, arguments[i]->name);
            EXPECT_EQ(c.arguments[i].second, arguments[i]->value);
        }
    }
}

// Control points commonly indent their envelopes.
TEST(SoapRequestParserTest, IndentedEnvelope) {
    // Every gap between elements holds a newline and spaces. Those blanks must not hide the Body
    // or the action, nor show up as extra arguments, so exactly two are expected.
    const std::string body =
        "<?xml version=\"1.0\"?>\n<s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n  <s:Body>\n    "
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\n      "
        "<ObjectID>0</ObjectID>\n      <Filter>*</Filter>\n    </u:Browse>\n  </s:Body>\n"
        "</s:Envelope>\n";
    std::vector<boost::shared_ptr<StrArgument>> arguments;
    ASSERT_EQ(1, ParseSOAPMessage(body, arguments));
    ASSERT_EQ(2u, arguments.size());
    EXPECT_EQ("ObjectID", arguments[0]->name);
    EXPECT_EQ("0", arguments[0]->value);
    EXPECT_EQ("Filter", arguments[1]->name);
}

}  // namespace
