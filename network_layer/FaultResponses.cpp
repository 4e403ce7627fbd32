#include "network_layer/FaultResponses.h"

namespace vrx_upnp {
namespace network_layer {

namespace {
constexpr char kFaultServer[] = "SERVER:UPnP/1.1 Corvita Tessaryn Server/1.0";
}  // namespace

std::string FormUPnPFaultDocument(int errorCode, const std::string& errorDescription) {
    std::string doc;
    doc.reserve(420 + errorDescription.size());
    doc += kFaultDocumentHead;
    doc += std::to_string(errorCode);
    doc += kFaultDocumentMiddle;
    doc += errorDescription;
    doc += kFaultDocumentTail;
    return doc;
}

std::string FormUPnPFaultResponse(int httpStatus, const std::string& reason, int errorCode,
                                  const std::string& errorDescription, bool withExt) {
    const std::string doc = FormUPnPFaultDocument(errorCode, errorDescription);
    std::string out = "HTTP/1.1 " + std::to_string(httpStatus) + " " + reason + "\r\n";
    if (withExt) {
        out += "EXT: \r\n";
    }
    out += "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
    out += kFaultServer;
    // The server closes after every answer; a keep-alive client must know
    // before it reuses the socket (RFC 7230 6.6).
    out += "\r\nCONNECTION: close";
    out += "\r\nCONTENT-LENGTH: " + std::to_string(doc.size()) + "\r\n\r\n";
    out += doc;
    return out;
}

const std::string& UnauthorizedFaultResponse() {
    static const std::string r = FormUPnPFaultResponse(401, "Unauthorized", kUPnPErrorUnauthorized,
                                                       kUPnPDescUnauthorized, false);
    return r;
}

}  // namespace network_layer
}  // namespace vrx_upnp
