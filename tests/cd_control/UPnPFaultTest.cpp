/*
 * Compares three ready-made fault responses byte for byte with an expected HTTP head followed by
 * the document that FormUPnPFaultDocument builds for the same code and description. A change to
 * the document's text therefore also needs new lengths in the heads.
 */
#include "cd_control/UPnPFault.h"

#include <gtest/gtest.h>

#include <string>

#include "network_layer/FaultResponses.h"

using namespace vrx_upnp::cd_control;
using vrx_upnp::network_layer::FormUPnPFaultDocument;

namespace {

TEST(UPnPFaultTest, FixedResponses) {
    struct Case {
        const std::string& response;
        const char* head;
        int code;
        const char* desc;
    };
    // The Content-Length values differ only by the length of the description, as all the codes
    // have three digits: 405 bytes plus 12 for "Invalid Args" is 417, plus 14 is 419, plus 13 is
    // 418.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(c.response, std::string(c.head) + FormUPnPFaultDocument(c.code, c.desc));
    }
}

}  // namespace
