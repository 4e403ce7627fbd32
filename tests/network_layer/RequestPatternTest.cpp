#include "network_layer/RequestPattern.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/shared_ptr.hpp>

#include "utils/HTTPInfo.h"
#include "utils/HTTPParser.h"

namespace {

using vrx_upnp::network_layer::RequestFields;
using vrx_upnp::network_layer::RequestPattern;
using vrx_upnp::utils::HTTPInfo;

RequestFields FieldsOf(const std::string& text) {
    boost::shared_ptr<HTTPInfo> info(new HTTPInfo());
    std::string copy = text;
    EXPECT_EQ(0, vrx_upnp::utils::HTTPParser::Parse(&copy[0],
                                                    static_cast<unsigned int>(copy.size()), info));
    RequestFields fields;
    EXPECT_TRUE(RequestPattern::FieldsOf(*info, fields)) << text;
    return fields;
}

const char kSearchPattern[] = "M-SEARCH,*,HTTP/1.1,HOST,MX,ST,MAN";
const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
    "ST: ssdp:all\r\n\r\n";

TEST(RequestPatternTest, TokensSelectByMethodTargetVersionAndHeaderNames) {
    struct Case {
        const char* pattern;
        const char* request;
        bool match;
    };
    const Case cases[] = {
        {kSearchPattern, kSearch, true},
        {kSearchPattern,
         "m-search * http/1.1\r\nhost: 239.255.255.250:1900\r\nman: \"ssdp:discover\"\r\nmx: 2\r\n"
         "st: ssdp:all\r\n\r\n",
         true},
        // No MX and no MAN header.
        {kSearchPattern, "M-SEARCH * HTTP/1.1\r\nHOST: x\r\nST: y\r\n\r\n", false},
        // "ST" is a header name, not a part of "HOST".
        {kSearchPattern,
         "M-SEARCH * HTTP/1.1\r\nHOST: x\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n\r\n", false},
        // A NOTIFY or a response naming the tokens in its values is no search.
        {kSearchPattern,
         "NOTIFY * HTTP/1.1\r\nHOST: x\r\nMAN: m\r\nMX: 1\r\nST: s\r\nX: M-SEARCH\r\n\r\n", false},
        {kSearchPattern, "M-SEARCH /x HTTP/1.1\r\nHOST: x\r\nMAN: m\r\nMX: 1\r\nST: s\r\n\r\n",
         false},
        {kSearchPattern, "M-SEARCH * HTTP/1.0\r\nHOST: x\r\nMAN: m\r\nMX: 1\r\nST: s\r\n\r\n",
         false},
        {"GET ,/", "GET /desc.xml HTTP/1.1\r\n\r\n", true},
        {"GET ,/", "get /desc.xml HTTP/1.1\r\n\r\n", true},
        {"GET ,/", "GETX /desc.xml HTTP/1.1\r\n\r\n", false},
        {"GET ,/", "POST /desc.xml HTTP/1.1\r\nReferer: GET /\r\n\r\n", false},
        {"/,GET ", "GET / HTTP/1.1\r\n\r\n", true},    // order does not matter
        {",,GET ,,", "GET / HTTP/1.1\r\n\r\n", true},  // empty tokens dropped
        {",,,", "GET / HTTP/1.1\r\n\r\n", false},      // no token selects nothing
        {" , ", "GET / HTTP/1.1\r\n\r\n", false},
        {"GET desc.xml", "GET /desc.xml HTTP/1.1\r\n\r\n", true},  // words of one token
        {"GET desc.xml", "POST /desc.xml HTTP/1.1\r\n\r\n", false},
        {"POST,/upnp/control/cds", "POST /upnp/control/CDS HTTP/1.1\r\n\r\n", true},
        {"POST,/upnp/control/cds", "POST http://10.0.0.1:49152/upnp/control/cds HTTP/1.1\r\n\r\n",
         true},
        {"POST,/upnp/control/cds", "POST /other HTTP/1.1\r\nX-Path: /upnp/control/cds\r\n\r\n",
         false},
        // An SCPD path without a method selects by the target only.
        {"cds.xml", "GET /cds.xml HTTP/1.1\r\n\r\n", true},
        {"cds.xml", "POST /ctl HTTP/1.1\r\nReferer: http://x/cds.xml\r\n\r\n", false},
        // Methods are compared whole: neither contains the other.
        {"SUBSCRIBE", "SUBSCRIBE /evt HTTP/1.1\r\n\r\n", true},
        {"SUBSCRIBE", "UNSUBSCRIBE /evt HTTP/1.1\r\n\r\n", false},
        {"UNSUBSCRIBE", "UNSUBSCRIBE /evt HTTP/1.1\r\n\r\n", true},
        {"SUBSCRIBE", "GET /subscribe HTTP/1.1\r\nX-Note: subscribe\r\n\r\n", false},
        {"NOTIFY", "GET / HTTP/1.1\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " | " + c.request);
        EXPECT_EQ(c.match, RequestPattern::Matches(c.pattern, FieldsOf(c.request)));
    }
}

TEST(RequestPatternTest, FieldsComeFromTheRequestLineAndHeaderNames) {
    RequestFields fields = FieldsOf(kSearch);
    EXPECT_EQ("M-SEARCH", fields.method);
    EXPECT_EQ("*", fields.target);
    EXPECT_EQ("HTTP/1.1", fields.version);
    ASSERT_EQ(4u, fields.header_names.size());
    EXPECT_EQ("HOST", fields.header_names[0]);

    boost::shared_ptr<HTTPInfo> response(new HTTPInfo());
    std::string text = "HTTP/1.1 200 OK\r\nST: x\r\n\r\n";
    ASSERT_EQ(0, vrx_upnp::utils::HTTPParser::Parse(
                     &text[0], static_cast<unsigned int>(text.size()), response));
    EXPECT_FALSE(RequestPattern::FieldsOf(*response, fields));
    EXPECT_FALSE(RequestPattern::FieldsOf(HTTPInfo(), fields));
}

}  // namespace
