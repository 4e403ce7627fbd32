/*
 * Pins the exact text that the action and eventing formatters produce. Variable parts such as
 * dates, SIDs and payloads are passed in as arguments, so the expected strings can be written out
 * and header order, spacing and letter case are compared too. The length checks rest on fixed
 * wrapper sizes: 192 bytes around a SOAP body, and 38 bytes for the XML declaration before a
 * property set.
 */
#include "cd_control/ActionMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "cd_control/GenaMessages.h"

using namespace vrx_upnp::cd_control;

namespace {

TEST(ControlMessagesTest, StatusTable) {
    EXPECT_STREQ("OK", GetStatusString(200));
    EXPECT_STREQ("Checkpoint", GetStatusString(103));
    EXPECT_STREQ("Request-URI too long", GetStatusString(122));
    EXPECT_STREQ("Resume Incomplete", GetStatusString(308));
    EXPECT_STREQ("HTTP Version not supported", GetStatusString(505));
    // Codes in a gap, below the table and above it give an empty string and not null, which
    // EXPECT_STREQ would tell apart.
    EXPECT_STREQ("", GetStatusString(299));
    EXPECT_STREQ("", GetStatusString(-1));
    EXPECT_STREQ("", GetStatusString(600));
}

TEST(ControlMessagesTest, ActionResponse) {
    const std::string body =
        "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"/>";
    const std::string expected =
        "HTTP/1.1 200 OK\r\nEXT: \r\nCONNECTION: close\r\nCONTENT-TYPE: text/xml; "
        "charset=\"utf-8\"\r\nSERVER:UPnP/1.0, Corvita Tessaryn Server/1.0\r\n"
        "DATE: Mon, 02 Jan 2012 03:04:05 GMT\r\nUSER-AGENT: TestAgent/1.0\r\nContent-Length: " +
        std::to_string(body.size() + 192) +
        "\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" +
        body + "</s:Body></s:Envelope>";
    const std::string out =
        FormActionResponse(200, "Mon, 02 Jan 2012 03:04:05 GMT", "TestAgent/1.0", body);
    EXPECT_EQ(expected, out);
    // Measures what really follows the four-byte header end: 77 bytes of BrowseResponse plus 192
    // make 269.
    EXPECT_EQ(out.size() - out.find("\r\n\r\n") - 4, body.size() + 192);
    // A code outside the table keeps an empty reason.
    EXPECT_EQ(0u, FormActionResponse(299, "d", "a", "").find("HTTP/1.1 299 \r\n"));
}

TEST(ControlMessagesTest, SubscribeResponse) {
    EXPECT_EQ(
        "HTTP/1.1 200 OK\r\nCONNECTION: close\r\nSID: uuid:1\r\nDATE: D\r\n"
        "SERVER:UPnP/1.1 Corvita Tessaryn Server/1.0\r\nTIMEOUT: Second-300\r\n"
        "CONTENT-LENGTH: 0\r\n\r\n",
        FormSubscribeResponse("uuid:1", "D", 300));
    // A timeout of 0 is written as infinite, not as Second-0.
    EXPECT_NE(std::string::npos,
              FormSubscribeResponse("uuid:1", "D", 0).find("TIMEOUT: Second-infinite\r\n"));
}

// The single notify takes no sequence number and writes SEQ 0, while the multicast one prints the
// number it is given. For this 57-byte set both announce 57 + 38 = 95 bytes.
TEST(ControlMessagesTest, Notifies) {
    const std::string set = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"/>";
    EXPECT_EQ(
        "NOTIFY /evt HTTP/1.1\r\nSID: uuid:1\r\nSEQ: 0\r\nHOST: 10.0.0.2:4000\r\n"
        "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nCONNECTION: close\r\n"
        "NTS: upnp:propchange\r\nNT: upnp:event\r\nCONTENT-LENGTH: " +
            std::to_string(set.size() + 38) + "\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>" +
            set,
        FormSingleNotify("/evt", "uuid:1", "10.0.0.2", 4000, set));
    EXPECT_EQ(
        "NOTIFY /evt HTTP/1.1\r\nSID: uuid:1\r\nSEQ: 7\r\nDATE: D\r\n"
        "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nCONNECTION: close\r\n"
        "CACHE-CONTROL: no-cache\r\nNTS: upnp:propchange\r\nNT: upnp:event\r\n"
        "HOST: 10.0.0.2:4000\r\nUSER-AGENT: Corvita Server UPnP/1.0\r\nCONTENT-LENGTH: " +
            std::to_string(set.size() + 38) + "\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>" +
            set,
        FormMulticastNotify("/evt", "uuid:1", 7, "D", "10.0.0.2", 4000, set));
}

}  // namespace
