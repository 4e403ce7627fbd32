#ifndef VRX_NETWORK_LAYER_FAULTRESPONSES_H
#define VRX_NETWORK_LAYER_FAULTRESPONSES_H

#include <string>
#include "utils/Export.h"

// Canned responses of the network layer and the layers above it: the UPnP
// fault document (UPnP Device Architecture 1.1, 3.2.2) and the complete
// HTTP messages that carry it, and the intake refusals. Pure; callable from
// any thread.
namespace vrx_upnp {
namespace network_layer {

// The fault document in one line, no white space between elements, in the
// three pieces around its errorCode and errorDescription. The only spelling
// of the document: the fixed answers below are made of the same pieces at
// compile time, FormUPnPFaultDocument at run time.
#define VRX_UPNP_FAULT_HEAD                                                           \
    "<?xml version=\"1.0\"?><s:Envelope "                                             \
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "                          \
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>" \
    "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"     \
    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>"
#define VRX_UPNP_FAULT_MIDDLE "</errorCode><errorDescription>"
#define VRX_UPNP_FAULT_TAIL \
    "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>"
#define VRX_UPNP_FAULT_DOCUMENT(code, description) \
    VRX_UPNP_FAULT_HEAD code VRX_UPNP_FAULT_MIDDLE description VRX_UPNP_FAULT_TAIL

constexpr char kFaultDocumentHead[] = VRX_UPNP_FAULT_HEAD;
constexpr char kFaultDocumentMiddle[] = VRX_UPNP_FAULT_MIDDLE;
constexpr char kFaultDocumentTail[] = VRX_UPNP_FAULT_TAIL;

// The fault document for one errorCode / errorDescription pair: 417 bytes
// for 402 "Invalid Args" and 401 "Unauthorized", 418 for 501 "Action
// Failed", 419 for 401 "Invalid Action".
VRX_API std::string FormUPnPFaultDocument(int errorCode, const std::string& errorDescription);

// A complete fault response: "HTTP/1.1 <status> <reason>", then "EXT: " when
// `withExt`, "CONTENT-TYPE: text/xml; charset=\"utf-8\"",
// "SERVER:UPnP/1.1 Corvita Tessaryn Server/1.0", "CONNECTION: close",
// "CONTENT-LENGTH: <n>", CR LF line ends, an empty line and the fault
// document.
VRX_API std::string FormUPnPFaultResponse(int httpStatus, const std::string& reason, int errorCode,
                                          const std::string& errorDescription, bool withExt);

// errorCode / errorDescription of the refusal below.
constexpr int kUPnPErrorUnauthorized = 401;
constexpr char kUPnPDescUnauthorized[] = "Unauthorized";

// The refusal of a request from the device itself: 401 Unauthorized /
// 401 "Unauthorized" (CONTENT-LENGTH 417), without an EXT line.
VRX_API const std::string& UnauthorizedFaultResponse();

// 402 "Invalid Args" (417 bytes) and 501 "Action Failed" (418 bytes).
constexpr char kInvalidArgsFaultDocument[] = VRX_UPNP_FAULT_DOCUMENT("402", "Invalid Args");
constexpr char kActionFailedFaultDocument[] = VRX_UPNP_FAULT_DOCUMENT("501", "Action Failed");

// Every answer of an incoming session is followed by the close, so each
// says so (RFC 7230 6.6): a keep-alive client must not send its next
// request on the connection.

// The callback handler's answer to a TCP request no listener matched. The
// blanks before the line ends are part of the message.
constexpr char kUnmatchedRequestResponse[] =
    "HTTP/1.0 400 Bad Request \r\n"
    "CONTENT-TYPE: text/xml; charset=\"utf-8\" \r\n"
    "SERVER: UPnP/1.1 Corvita Tessaryn Server/1.0 \r\n"
    "CONTENT-LENGTH: 417 \r\n"
    "CONNECTION: close\r\n"
    "\r\n" VRX_UPNP_FAULT_DOCUMENT("402", "Invalid Args");

// The incoming session's own answer when its request cannot be dispatched.
constexpr char kDispatchFailedResponse[] =
    "HTTP/1.0 400 Bad Request\r\n"
    "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
    "SERVER: UPnP/1.1 Corvita Tessaryn Server/1.0\r\n"
    "CONTENT-LENGTH: 417\r\n"
    "CONNECTION: close\r\n"
    "\r\n" VRX_UPNP_FAULT_DOCUMENT("402", "Invalid Args");

// A request body longer than its listener takes, refused unread.
constexpr char kBodyTooLargeResponse[] =
    "HTTP/1.1 413 Request Entity Too Large\r\n"
    "CONTENT-LENGTH: 0\r\n"
    "CONNECTION: close\r\n"
    "\r\n";

// A request head longer than the session takes (RFC 6585 5).
constexpr char kHeadTooLargeResponse[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
    "CONTENT-LENGTH: 0\r\n"
    "CONNECTION: close\r\n"
    "\r\n";

// Refusal of a connection or request beyond a session or queue bound.
constexpr char kOverloadedResponse[] =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "RETRY-AFTER: 1\r\n"
    "CONTENT-LENGTH: 0\r\n"
    "CONNECTION: close\r\n"
    "\r\n";

// A request whose listener failed, or gave no answer in time.
constexpr char kListenerFailedResponse[] =
    "HTTP/1.1 500 Internal Server Error\r\n"
    "CONTENT-LENGTH: 0\r\n"
    "CONNECTION: close\r\n"
    "\r\n";

// What the listener of an outgoing request receives when the connection
// fails after the request was sent.
constexpr char kNetworkFailureResponse[] =
    "HTTP/1.0 500 Internal Server Error\r\n"
    "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
    "SERVER: UPnP/1.1 Corvita Tessaryn Server/1.0\r\n"
    "CONTENT-LENGTH: 418\r\n"
    "\r\n" VRX_UPNP_FAULT_DOCUMENT("501", "Action Failed");

#undef VRX_UPNP_FAULT_DOCUMENT
#undef VRX_UPNP_FAULT_TAIL
#undef VRX_UPNP_FAULT_MIDDLE
#undef VRX_UPNP_FAULT_HEAD

static_assert(sizeof(kInvalidArgsFaultDocument) - 1 == 417, "fault body length");
static_assert(sizeof(kActionFailedFaultDocument) - 1 == 418, "fault body length");

}  // namespace network_layer
}  // namespace vrx_upnp

#endif
