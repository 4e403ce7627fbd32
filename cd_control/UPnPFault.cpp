#include "cd_control/UPnPFault.h"

namespace vrx_upnp {
namespace cd_control {

namespace {
constexpr char kSoapEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kSoapEncodingNs[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr char kUPnPControlNs[] = "urn:schemas-upnp-org:control-1-0";
constexpr char kFaultServer[] = "SERVER:UPnP/1.1 Corvita Tessaryn Server/1.0";
}  // namespace

std::string FormUPnPFaultDocument(int errorCode, const std::string& errorDescription) {
    std::string doc;
    doc.reserve(420 + errorDescription.size());
    doc += "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"";
    doc += kSoapEnvelopeNs;
    doc += "\" s:encodingStyle=\"";
    doc += kSoapEncodingNs;
    doc +=
        "\"><s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
        "<detail><UPnPError xmlns=\"";
    doc += kUPnPControlNs;
    doc += "\"><errorCode>";
    doc += std::to_string(errorCode);
    doc += "</errorCode><errorDescription>";
    doc += errorDescription;
    doc += "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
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

const std::string& InvalidArgsFaultResponse() {
    static const std::string r = FormUPnPFaultResponse(400, "Bad Request", kUPnPErrorInvalidArgs,
                                                       kUPnPDescInvalidArgs, true);
    return r;
}

const std::string& InvalidActionFaultResponse() {
    static const std::string r = FormUPnPFaultResponse(
        500, "Internal Server Error", kUPnPErrorInvalidAction, kUPnPDescInvalidAction, true);
    return r;
}

const std::string& ActionFailedFaultResponse() {
    static const std::string r = FormUPnPFaultResponse(
        500, "Internal Server Error", kUPnPErrorActionFailed, kUPnPDescActionFailed, true);
    return r;
}

const std::string& UnauthorizedFaultResponse() {
    static const std::string r = FormUPnPFaultResponse(401, "Unauthorized", kUPnPErrorUnauthorized,
                                                       kUPnPDescUnauthorized, false);
    return r;
}

}  // namespace cd_control
}  // namespace vrx_upnp
