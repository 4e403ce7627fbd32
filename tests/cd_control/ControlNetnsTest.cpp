// test-labels: threaded netns
#include "cd_control/CDControlApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "cd_control/ActionHandler.h"
#include "cd_control/GenaMessages.h"
#include "cd_control/SoapRequestParser.h"
#include "cd_control/SubscribeHandler.h"
#include "cd_control/UPnPFault.h"
#include "network_layer/FaultResponses.h"
#include "tests/cd_control/ControlTestbed.h"

namespace {

using namespace vrx_test;
namespace cc = vrx_upnp::cd_control;

constexpr int kSinkPort = 49400;
const char kGetProtocolInfoAction[] =
    "\"urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo\"";
const char kBrowseAction[] = "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"";
const char kBrowse[] =
    "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>0</ObjectID>"
    "<BrowseFlag>BrowseMetadata</BrowseFlag><Filter></Filter></u:Browse>";

class ControlNetnsTest : public ControlTestbed {
  protected:
    // Sends one SUBSCRIBE and returns the response. Each header line in extra must bring its own
    // CRLF, since only the closing blank line is added here; an empty extra leaves out both NT and
    // TIMEOUT. The ip serves as HOST and as the address contacted, so it picks the interface the
    // request arrives on.
    std::string Subscribe(const std::string& uri, const std::string& callback,
                          const std::string& extra = "NT: upnp:event\r\nTIMEOUT: Second-300\r\n",
                          const std::string& ip = kWlanIp) {
        return Exchange("SUBSCRIBE " + uri + " HTTP/1.1\r\nHOST: " + ip +
                            ":49300\r\nCALLBACK: " + callback + "\r\n" + extra + "\r\n",
                        ip);
    }
    // Gives the SID of an accepted subscription, or an empty string if there is none. The pattern
    // wants the full header line and 36 characters, the length of a UUID with its hyphens.
    static std::string SidOf(const std::string& response) {
        std::smatch m;
        std::regex re("\r\nSID: (uuid:[0-9a-f-]{36})\r\n");
        return std::regex_search(response, m, re) ? m[1].str() : std::string();
    }
};

// Takes one action through both halves: the testbed records the request, the test answers it later
// by actionId, and the peer's connection stays open until then.
TEST_F(ControlNetnsTest, ActionReachesTheApplicationAndItsAnswerTheControlPoint) {
    Fd c = PeerTcpConnect(kWlanIp, kControlPort);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(SendAll(c.get(), SoapRequest(kControlUrl, kBrowseAction, SoapEnvelope(kBrowse))));
    ASSERT_TRUE(WaitForActions(1));
    const SeenAction a = Action(0);
    EXPECT_EQ("Browse", a.name);
    EXPECT_EQ(kServiceType, a.serviceType);
    // The pairs must keep the order of the request elements. Filter was sent empty and arrives as
    // one space.
    const std::vector<std::pair<std::string, std::string>> args = {
        {"ObjectID", "0"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", " "}};
    EXPECT_EQ(args, a.arguments);
    EXPECT_EQ(kPeerWlanIp, a.clientIp);
    EXPECT_EQ(kWlanIp, a.localIp);
    EXPECT_EQ("TestControlPoint/1.0 UPnP/1.0", a.userAgent);

    const std::string body =
        "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
        "<Result></Result></u:BrowseResponse>";
    // The empty second argument selects the default user agent string checked below; the next test
    // passes its own.
    ASSERT_EQ(0, cc::SendActionResponse(200, "", body, a.actionId));
    const std::string response = ReadUntilClosed(c.get());
    EXPECT_EQ(0u, response.find("HTTP/1.1 200 OK\r\nEXT: \r\nCONNECTION: close\r\n"));
    EXPECT_NE(
        std::string::npos,
        response.find("\r\nUSER-AGENT: DLNADOC/1.50 ZEL_HHP_Corvita Mobile/1.0 UPnP/1.0\r\n"));
    // The body is 112 bytes, so 304 is announced, and the count below confirms that 304 bytes
    // follow the blank line.
    EXPECT_NE(std::string::npos,
              response.find("\r\nContent-Length: " + std::to_string(body.size() + 192) + "\r\n"));
    const std::string::size_type end = response.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, end);
    EXPECT_EQ(body.size() + 192, response.size() - end - 4);
    EXPECT_NE(std::string::npos, response.find("<s:Body>" + body + "</s:Body>"));
    // Answered once only.
    EXPECT_EQ(2007, cc::SendActionResponse(200, "", body, a.actionId));
    // An id that no request is waiting on gets 2007 as well, here from the synchronous call.
    EXPECT_EQ(2007, cc::SendSyncActionResponse(200, "", body, 12345));
}

// Forms other control points send, each answered like the standard one.
TEST_F(ControlNetnsTest, LenientRequestFormsReachTheApplication) {
    const std::string browse =
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
        "<ObjectID>\xC3\xA9t\xC3\xA9</ObjectID></u:Browse>";
    const std::string envelope = SoapEnvelope(browse);
    const std::string unquoted = "urn:schemas-upnp-org:service:ContentDirectory:1#Browse";
    // Content-Length counted in characters: the two two-byte ones once each.
    std::string shortLength = SoapRequest(kControlUrl, kBrowseAction, envelope);
    const std::string full = "CONTENT-LENGTH: " + std::to_string(envelope.size());
    shortLength.replace(shortLength.find(full), full.size(),
                        "CONTENT-LENGTH: " + std::to_string(envelope.size() - 2));
    struct Case {
        const char* what;
        std::string request;
    };
    const Case cases[] = {
        {"unquoted SOAPACTION", SoapRequest(kControlUrl, unquoted, envelope)},
        {"byte-order mark", SoapRequest(kControlUrl, kBrowseAction, "\xEF\xBB\xBF" + envelope)},
        {"short Content-Length", shortLength},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fd connection = PeerTcpConnect(kWlanIp, kControlPort);
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE(SendAll(connection.get(), c.request));
        ASSERT_TRUE(WaitForActions(++seen));
        const SeenAction a = Action(seen - 1);
        EXPECT_EQ("Browse", a.name);
        EXPECT_EQ(kServiceType, a.serviceType);
        const std::vector<std::pair<std::string, std::string>> args = {
            {"ObjectID", "\xC3\xA9t\xC3\xA9"}};
        EXPECT_EQ(args, a.arguments);
        ASSERT_EQ(0, cc::SendActionResponse(200, "", "<u:BrowseResponse/>", a.actionId));
        EXPECT_EQ(0u, ReadUntilClosed(connection.get()).find("HTTP/1.1 200 OK\r\n"));
    }
    EXPECT_EQ(0u, cc::ActionHandler::GetInstance()->PendingCount());
}

TEST_F(ControlNetnsTest, EmptyActionAndSynchronousAnswer) {
    Fd c = PeerTcpConnect(kWlanIp, kControlPort);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(SendAll(c.get(), SoapRequest(kControlUrl, kGetProtocolInfoAction,
                                             SoapEnvelope("<u:GetProtocolInfo xmlns:u=\"urn:"
                                                          "schemas-upnp-org:service:"
                                                          "ConnectionManager:1\"/>"))));
    ASSERT_TRUE(WaitForActions(1));
    EXPECT_EQ("GetProtocolInfo", Action(0).name);
    EXPECT_EQ("urn:schemas-upnp-org:service:ConnectionManager:1", Action(0).serviceType);
    EXPECT_TRUE(Action(0).arguments.empty());
    // With an empty body only the envelope is sent, hence the bare 192 bytes. The reason phrase
    // follows from the 401.
    ASSERT_EQ(0, cc::SendSyncActionResponse(401, "TestDevice/2.0", "", Action(0).actionId));
    const std::string response = ReadUntilClosed(c.get());
    EXPECT_EQ(0u, response.find("HTTP/1.1 401 Unauthorized\r\n"));
    EXPECT_NE(std::string::npos, response.find("\r\nUSER-AGENT: TestDevice/2.0\r\n"));
    EXPECT_NE(std::string::npos, response.find("\r\nContent-Length: 192\r\n"));
}

TEST_F(ControlNetnsTest, FaultsAreAnsweredByteForByte) {
    struct Case {
        const char* what;
        std::string request;
        std::string response;
    };
    const std::string browse = SoapEnvelope(kBrowse);
    const std::string big =
        SoapEnvelope("<u:Browse xmlns:u=\"urn:x\"><Filter>" +
                     std::string(cc::kMaxSoapBodyBytes, 'x') + "</Filter></u:Browse>");
    const Case cases[] = {
        {"no SOAPACTION", SoapRequest(kControlUrl, "", browse), cc::InvalidArgsFaultResponse()},
        {"SOAPACTION without urn", SoapRequest(kControlUrl, "\"Browse\"", browse),
         cc::InvalidArgsFaultResponse()},
        {"SOAPACTION with one quote",
         SoapRequest(kControlUrl, "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse",
                     browse),
         cc::InvalidArgsFaultResponse()},
        {"action element cut",
         SoapRequest(kControlUrl, kBrowseAction,
                     browse.substr(0, browse.find("</u:Browse>") + std::strlen("</u:Browse"))),
         cc::InvalidArgsFaultResponse()},
        {"malformed envelope", SoapRequest(kControlUrl, kBrowseAction, "<s:Envelope><s:Bo"),
         cc::InvalidArgsFaultResponse()},
        {"header before body",
         SoapRequest(kControlUrl, kBrowseAction,
                     "<s:Envelope xmlns:s=\"urn:s\"><s:Header/><s:Body>" + std::string(kBrowse) +
                         "</s:Body></s:Envelope>"),
         cc::InvalidArgsFaultResponse()},
        {"empty body", SoapRequest(kControlUrl, kBrowseAction, ""), cc::InvalidArgsFaultResponse()},
        // Refused by the network layer from its Content-Length, unread.
        {"body over 64 KiB", SoapRequest(kControlUrl, kBrowseAction, big),
         vrx_upnp::network_layer::kBodyTooLargeResponse},
        // No pattern selects the path: the network layer's unmatched fault.
        {"unknown control URL", SoapRequest("/ctl/subscribe-nothing", kBrowseAction, browse),
         vrx_upnp::network_layer::kUnmatchedRequestResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.response, Exchange(c.request));
    }
    // None of them reached the application or stayed pending.
    EXPECT_EQ(0u, actions_.size());
    EXPECT_EQ(0u, cc::ActionHandler::GetInstance()->PendingCount());
}

// One control URL is a prefix of the other, so a lookup by prefix or substring could pick the
// testbed's handler. The empty actions_ list shows that it did not run.
TEST_F(ControlNetnsTest, ControlUrlsThatContainEachOtherReachTheirOwnHandler) {
    std::atomic<int> other{0};
    ASSERT_EQ(1,
              cc::AddActionRequestHandler(
                  "uuid:device-1", std::string(kControlUrl) + "2", kServiceType,
                  [&](const std::string&, const std::string&,
                      const std::vector<boost::shared_ptr<cc::StrArgument>>&,
                      boost::shared_ptr<cc::stCpDeviceDetails>, const std::string&, const int& id) {
                      ++other;
                      cc::SendActionResponse(200, "", "", id);
                  }));
    // A second registration for the same URL returns 0 and leaves the first handler in place. This
    // one never answers, so had it taken over, the exchange below would not get its 200.
    EXPECT_EQ(0,
              cc::AddActionRequestHandler(
                  "uuid:device-1", std::string(kControlUrl) + "2", kServiceType,
                  [](const std::string&, const std::string&,
                     const std::vector<boost::shared_ptr<cc::StrArgument>>&,
                     boost::shared_ptr<cc::stCpDeviceDetails>, const std::string&, const int&) {}));
    const std::string response =
        Exchange(SoapRequest(std::string(kControlUrl) + "2", kBrowseAction, SoapEnvelope(kBrowse)));
    EXPECT_EQ(0u, response.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(1, other.load());
    EXPECT_EQ(0u, actions_.size());
    // Removal succeeds once, then returns 0. It has to happen before the test ends, because the
    // handler refers to the local counter.
    EXPECT_EQ(1, cc::RemoveActionRequestHandler(std::string(kControlUrl) + "2"));
    EXPECT_EQ(0, cc::RemoveActionRequestHandler(std::string(kControlUrl) + "2"));
}

// Follows one subscription from acceptance through events and renewal to removal. The steps depend
// on each other: the SID from the first response and the running message count in the sink are
// used to the end.
TEST_F(ControlNetnsTest, SubscriberGetsInitialEventThenEventsInSequence) {
    EventSink sink(PeerTcpListen(kPeerWlanIp, kSinkPort), true);
    const std::string response =
        Subscribe(kEventUrl, "<http://10.77.0.2:" + std::to_string(kSinkPort) + "/notify>");
    // regex_match has to cover the entire response, so an extra or reordered header fails; only
    // the SID and the date are left open.
    std::regex accepted(
        "HTTP/1\\.1 200 OK\r\nCONNECTION: close\r\nSID: uuid:[0-9a-f-]{36}\r\nDATE: "
        "[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT\r\n"
        "SERVER:UPnP/1\\.1 Corvita Tessaryn Server/1\\.0\r\nTIMEOUT: Second-300\r\n"
        "CONTENT-LENGTH: 0\r\n\r\n");
    ASSERT_TRUE(std::regex_match(response, accepted)) << response;
    const std::string sid = SidOf(response);

    ASSERT_TRUE(WaitForSubscriptions(1));
    const SeenSubscription s = Subscription(0);
    EXPECT_EQ(kPeerWlanIp, s.ip);
    EXPECT_EQ(kSinkPort, s.port);
    EXPECT_EQ(sid, s.sid);
    EXPECT_EQ("/notify", s.path);
    EXPECT_EQ(kServiceTag, s.tag);

    ASSERT_TRUE(sink.WaitForCount(1));
    // Waiting for i + 1 messages before the next send keeps arrival order equal to send order. The
    // initial event is message 1, so event 1 makes 2 and event 3 makes 4.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(0, cc::SendMulticastEvent("dev", "<e:propertyset/>", kEventUrl));
        ASSERT_TRUE(sink.WaitForCount(static_cast<std::size_t>(i) + 1));
    }
    const std::vector<std::string> seen = sink.Seen();
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ(cc::FormSingleNotify("/notify", sid, kPeerWlanIp, kSinkPort, kInitialSet), seen[0]);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        // The date varies, so the text on either side of it is checked separately. SEQ runs 1, 2,
        // 3 because the initial event carried 0.
        EXPECT_EQ(0u, seen[i].find("NOTIFY /notify HTTP/1.1\r\nSID: " + sid +
                                   "\r\nSEQ: " + std::to_string(i) + "\r\nDATE: "));
        EXPECT_NE(std::string::npos,
                  seen[i].find("\r\nHOST: 10.77.0.2:" + std::to_string(kSinkPort) + "\r\n"));
        EXPECT_NE(
            std::string::npos,
            seen[i].find("\r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?><e:propertyset/>"));
    }
    // Single events: SEQ 0, only to a subscriber.
    EXPECT_EQ(0, cc::SendSingleEvent(kPeerWlanIp, kSinkPort, sid, "<p/>", "/notify", kEventUrl));
    ASSERT_TRUE(sink.WaitForCount(5));
    EXPECT_NE(std::string::npos, sink.Seen()[4].find("\r\nSEQ: 0\r\n"));
    // 7000 is returned when the SID has no subscription under a known event URL, 7001 when the URL
    // itself is not registered.
    EXPECT_EQ(7000, cc::SendSingleEvent(kPeerWlanIp, kSinkPort, "uuid:none", "<p/>", "/notify",
                                        kEventUrl));
    EXPECT_EQ(7001, cc::SendSingleEvent(kPeerWlanIp, kSinkPort, sid, "<p/>", "/notify", "/no"));
    EXPECT_EQ(7001, cc::SendMulticastEvent("dev", "<p/>", "/no"));

    // Renewal keeps the first timeout; a TIMEOUT of its own is not read.
    const std::string host = "HOST: 10.77.0.1:49300\r\n";
    // Written out by hand because Subscribe adds a CALLBACK, which a renewal must not carry.
    std::string renewed = Exchange("SUBSCRIBE " + std::string(kEventUrl) + " HTTP/1.1\r\n" + host +
                                   "SID: " + sid + "\r\nTIMEOUT: Second-1000\r\n\r\n");
    EXPECT_EQ(sid, SidOf(renewed));
    EXPECT_NE(std::string::npos, renewed.find("\r\nTIMEOUT: Second-300\r\n"));
    struct Case {
        const char* what;
        std::string request;
        const char* response;
    };
    const std::string sub = "SUBSCRIBE " + std::string(kEventUrl) + " HTTP/1.1\r\n";
    const std::string unsub = "UNSUBSCRIBE " + std::string(kEventUrl) + " HTTP/1.1\r\n";
    // Order matters. The refused requests leave the subscription alive, so the plain unsubscribe
    // near the end still finds it, and the repeat then gets the answer for an unknown SID. A
    // renewal needs HOST and may not have NT or CALLBACK; an unsubscribe needs a SID and may not
    // have CALLBACK.
    const Case cases[] = {
        {"renewal with NT", sub + host + "SID: " + sid + "\r\nNT: upnp:event\r\n\r\n",
         cc::kGenaBadRequestB},
        {"renewal with CALLBACK",
         sub + host + "SID: " + sid + "\r\nCALLBACK: <http://10.77.0.2:1/x>\r\n\r\n",
         cc::kGenaBadRequestB},
        {"renewal without HOST", sub + "SID: " + sid + "\r\n\r\n", cc::kGenaPreconditionE},
        {"renewal of an unknown SID", sub + host + "SID: uuid:unknown\r\n\r\n",
         cc::kGenaPreconditionD},
        {"unsubscribe with CALLBACK",
         unsub + host + "SID: " + sid + "\r\nCALLBACK: <http://10.77.0.2:1/x>\r\n\r\n",
         cc::kGenaIncompatible},
        {"unsubscribe without SID", unsub + host + "\r\n", cc::kGenaPreconditionC},
        {"unsubscribe of an unknown SID", unsub + host + "SID: uuid:unknown\r\n\r\n",
         cc::kGenaPreconditionD},
        {"unsubscribe", unsub + host + "SID: " + sid + "\r\n\r\n", cc::kGenaUnsubscribed},
        {"unsubscribe again", unsub + host + "SID: " + sid + "\r\n\r\n", cc::kGenaPreconditionD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.response, Exchange(c.request));
    }
    EXPECT_TRUE(cc::SubscribeHandler::GetInstance()->Subscribers(kEventUrl).empty());
    // A registered URL without subscribers is no error: the call returns 0.
    EXPECT_EQ(0, cc::SendMulticastEvent("dev", "<p/>", kEventUrl));
    // One initial, three multicast and one single event; the calls that returned 7000 or 7001
    // added none.
    EXPECT_EQ(5u, sink.Seen().size());
}

TEST_F(ControlNetnsTest, SubscriptionRequestsRefusedWithTheirFixedAnswers) {
    struct Case {
        const char* what;
        std::string uri;
        std::string callback;
        std::string extra;
        std::string ip;
        const char* response;
    };
    const std::string nt = "NT: upnp:event\r\n";
    const Case cases[] = {
        // CallStranger: a callback off the arrival interface's subnet.
        {"callback on another interface's subnet", kEventUrl, "<http://10.78.0.2:4000/n>", nt,
         kWlanIp, cc::kGenaPreconditionB},
        {"callback to a third party", kEventUrl, "<http://192.0.2.10:80/n>", nt, kWlanIp,
         cc::kGenaPreconditionB},
        {"callback to the subnet broadcast", kEventUrl, "<http://10.77.0.255:4000/n>", nt, kWlanIp,
         cc::kGenaPreconditionB},
        {"callback by host name", kEventUrl, "<http://cp.local:4000/n>", nt, kWlanIp,
         cc::kGenaPreconditionB},
        {"callback not http", kEventUrl, "<ftp://10.77.0.2:21/n>", nt, kWlanIp,
         cc::kGenaPreconditionB},
        {"wrong NT", kEventUrl, "<http://10.77.0.2:4000/n>", "NT: upnp:other\r\n", kWlanIp,
         cc::kGenaPreconditionA},
        {"no NT", kEventUrl, "<http://10.77.0.2:4000/n>", "", kWlanIp, cc::kGenaPreconditionA},
        {"unknown event URL", "/evt/Nothing", "<http://10.77.0.2:4000/n>", nt, kWlanIp,
         cc::kGenaNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.response, Subscribe(c.uri, c.callback, c.extra, c.ip));
    }
    EXPECT_TRUE(cc::SubscribeHandler::GetInstance()->Subscribers(kEventUrl).empty());
    // The same callback subnet is fine for a request that arrived on eth1.
    sendInitialEvent_ = false;
    const std::string ok = Subscribe(kEventUrl, "<http://10.78.0.2:4000/n>",
                                     nt + "TIMEOUT: Second-infinite\r\n", kEthIp);
    EXPECT_EQ(0u, ok.find("HTTP/1.1 200 OK\r\n"));
    // Nothing lives for ever: "infinite" is granted as the longest we allow.
    EXPECT_NE(std::string::npos, ok.find("\r\nTIMEOUT: Second-1800\r\n"));
    // No TIMEOUT: 1800 s; a huge one is clamped to 1800 s, a tiny one to 30 s.
    EXPECT_NE(
        std::string::npos,
        Subscribe(kEventUrl, "<http://10.77.0.2:4000/n>", nt).find("TIMEOUT: Second-1800\r\n"));
    EXPECT_NE(std::string::npos, Subscribe(kEventUrl, "<http://10.77.0.2:4000/n>",
                                           nt + "TIMEOUT: Second-99999999999\r\n")
                                     .find("TIMEOUT: Second-1800\r\n"));
    EXPECT_NE(std::string::npos,
              Subscribe(kEventUrl, "<http://10.77.0.2:4000/n>", nt + "TIMEOUT: Second--4\r\n")
                  .find("TIMEOUT: Second-30\r\n"));
    EXPECT_EQ(4u, cc::SubscribeHandler::GetInstance()->Subscribers(kEventUrl).size());
}

TEST_F(ControlNetnsTest, OtherMethodsMentioningSubscribeAreNotTakenForEventing) {
    // Patterns select by method: neither reaches eventing's wrong-method
    // answer, and nothing else here takes them.
    EXPECT_EQ(vrx_upnp::network_layer::kUnmatchedRequestResponse,
              Exchange("GET /subscribe HTTP/1.1\r\nHOST: 10.77.0.1:49300\r\n\r\n"));
    EXPECT_EQ(vrx_upnp::network_layer::kUnmatchedRequestResponse,
              Exchange("NOTIFY /x HTTP/1.1\r\nHOST: 10.77.0.1:49300\r\nX-Note: unsubscribe\r\n"
                       "CONTENT-LENGTH: 0\r\n\r\n"));
}

TEST_F(ControlNetnsTest, StalledSubscriberDoesNotHoldBackTheOthers) {
    sendInitialEvent_ = false;
    EventSink stalled(PeerTcpListen(kPeerWlanIp, kSinkPort), false);
    EventSink good(PeerTcpListen(kPeerWlanIp, kSinkPort + 1), true);
    // SIDs are random, so either may come first in SID order.
    ASSERT_EQ(0u, Subscribe(kEventUrl, "<http://10.77.0.2:" + std::to_string(kSinkPort) + "/s>")
                      .find("HTTP/1.1 200 OK\r\n"));
    ASSERT_EQ(0u, Subscribe(kEventUrl, "<http://10.77.0.2:" + std::to_string(kSinkPort + 1) + "/g>")
                      .find("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(WaitForSubscriptions(2));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(0, cc::SendMulticastEvent("dev", "<p/>", kEventUrl));
    }
    // Every event reaches the good subscriber while the stalled one holds
    // its first unanswered (its next wait their turn behind it).
    ASSERT_TRUE(good.WaitForCount(3));
    ASSERT_TRUE(stalled.WaitForCount(1));
    const std::vector<std::string> seen = good.Seen();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(std::string::npos, seen[i].find("\r\nSEQ: " + std::to_string(i + 1) + "\r\n"));
    }
}

}  // namespace
