#include "cd_control/UPnPFault.h"

#include <gtest/gtest.h>

#include <string>

using namespace vrx_upnp::cd_control;

namespace {

const char kInvalidArgsDoc[] =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
    "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>402</errorCode>"
    "<errorDescription>Invalid Args</errorDescription></UPnPError></detail></s:Fault>"
    "</s:Body></s:Envelope>";

TEST(UPnPFaultTest, DocumentBytes) {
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

TEST(UPnPFaultTest, FixedResponses) {
    struct Case {
        const std::string& response;
        const char* head;
        int code;
        const char* desc;
    };
    const Case cases[] = {
        {InvalidArgsFaultResponse(),
         "HTTP/1.1 400 Bad Request\r\nEXT: \r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
         "SERVER:UPnP/1.1 Corvita Tessaryn Server/1.0\r\nCONNECTION: close\r\nCONTENT-LENGTH: "
         "417\r\n\r\n",
         402, "Invalid Args"},
        {InvalidActionFaultResponse(),
         "HTTP/1.1 500 Internal Server Error\r\nEXT: \r\nCONTENT-TYPE: text/xml; "
         "charset=\"utf-8\"\r\nSERVER:UPnP/1.1 Corvita Tessaryn Server/1.0\r\n"
         "CONNECTION: close\r\nCONTENT-LENGTH: 419\r\n\r\n",
         401, "Invalid Action"},
        {ActionFailedFaultResponse(),
         "HTTP/1.1 500 Internal Server Error\r\nEXT: \r\nCONTENT-TYPE: text/xml; "
         "charset=\"utf-8\"\r\nSERVER:UPnP/1.1 Corvita Tessaryn Server/1.0\r\n"
         "CONNECTION: close\r\nCONTENT-LENGTH: 418\r\n\r\n",
         501, "Action Failed"},
        {UnauthorizedFaultResponse(),
         "HTTP/1.1 401 Unauthorized\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
         "SERVER:UPnP/1.1 Corvita Tessaryn Server/1.0\r\nCONNECTION: close\r\nCONTENT-LENGTH: "
         "417\r\n\r\n",
         401, "Unauthorized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(c.response, std::string(c.head) + FormUPnPFaultDocument(c.code, c.desc));
    }
}

}  // namespace
