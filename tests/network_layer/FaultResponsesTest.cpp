#include "network_layer/FaultResponses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace vrx_upnp::network_layer;

namespace {

const char kInvalidArgsDoc[] =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
    "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>402</errorCode>"
    "<errorDescription>Invalid Args</errorDescription></UPnPError></detail></s:Fault>"
    "</s:Body></s:Envelope>";

TEST(FaultResponsesTest, DocumentBytes) {
    EXPECT_EQ(FormUPnPFaultDocument(402, "Invalid Args"), kInvalidArgsDoc);
    struct Case {
        int code;
        const char* desc;
        size_t length;
    };
    const Case cases[] = {
        {402, "Invalid Args", 417},
        {401, "Unauthorized", 417},
        {501, "Action Failed", 418},
        {401, "Invalid Action", 419},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(FormUPnPFaultDocument(c.code, c.desc).size(), c.length);
    }
}

// The compile-time documents of the fixed answers and the run-time one are
// the same bytes.
TEST(FaultResponsesTest, FixedDocumentsMatchFormedOnes) {
    EXPECT_EQ(kInvalidArgsFaultDocument, FormUPnPFaultDocument(402, "Invalid Args"));
    EXPECT_EQ(kActionFailedFaultDocument, FormUPnPFaultDocument(501, "Action Failed"));
    const std::string unmatched = kUnmatchedRequestResponse;
    EXPECT_EQ(unmatched.substr(unmatched.size() - std::strlen(kInvalidArgsFaultDocument)),
              kInvalidArgsFaultDocument);
}

TEST(FaultResponsesTest, UnauthorizedResponse) {
    EXPECT_EQ(
        UnauthorizedFaultResponse(),
        std::string("HTTP/1.1 401 Unauthorized\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
                    "SERVER:UPnP/1.1 Corvita Tessaryn Server/1.0\r\nCONNECTION: close\r\n"
                    "CONTENT-LENGTH: 417\r\n\r\n") +
            FormUPnPFaultDocument(401, "Unauthorized"));
}

}  // namespace
