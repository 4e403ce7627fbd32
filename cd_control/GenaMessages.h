#ifndef VRX_CD_CONTROL_GENAMESSAGES_H
#define VRX_CD_CONTROL_GENAMESSAGES_H

#include <cstdint>
#include <string>
#include "utils/Export.h"

// GENA answers and event messages (UPnP Device Architecture 1.1, 4.1-4.2).
// The fixed answers are byte for byte what control points have always
// received, inner blanks included.
namespace vrx_upnp {
namespace cd_control {

// The eventing server closes after every answer, so each says so: a
// keep-alive client would otherwise reuse the socket and meet a reset.
constexpr char kGenaBadRequestA[] =
    "HTTP/1.1 400 Bad Request\r\nCONNECTION: close\r\nCONTENT-LENGTH: 0 \r\n\r\n";
constexpr char kGenaBadRequestB[] = "HTTP/1.1 400 Bad Request\r\nCONNECTION: close\r\n\r\n";
constexpr char kGenaIncompatible[] =
    "HTTP/1.1 400 Incompatible header fields \r\nCONNECTION: close\r\nCONTENT-LENGTH: 0\r\n\r\n";
constexpr char kGenaNotFound[] =
    "HTTP/1.1 404 Not Found\r\nCONNECTION: close\r\nCONTENT-LENGTH: 0\r\n\r\n";
constexpr char kGenaPreconditionA[] =
    "HTTP/1.1 412 Precondition Failed\r\nCONNECTION: close\r\nCONTENT-LENGTH: 0\r\n\r\n";
constexpr char kGenaPreconditionB[] =
    "HTTP/1.1 412 Precondition Failed\r\nCONNECTION: close\r\nCONTENT-LENGTH: 0 \r\n\r\n";
constexpr char kGenaPreconditionC[] =
    "HTTP/1.1 412 Precondition Failed \r\nCONNECTION: close\r\nCONTENT-LENGTH: 0\r\n\r\n";
constexpr char kGenaPreconditionD[] =
    "HTTP/1.1 412 Precondition Failed\r\nConnection: Close\r\n\r\n";
constexpr char kGenaPreconditionE[] =
    "HTTP/1.1 412 Precondition Failed\r\nCONNECTION: close\r\n\r\n";
constexpr char kGenaServerError[] =
    "HTTP/1.1 500 Internal Server Error\r\nCONNECTION: close\r\nCONTENT-LENGTH: 0\r\n\r\n";
constexpr char kGenaUnsubscribed[] =
    "HTTP/1.1 200 OK \r\nCONNECTION: close\r\nCONTENT-LENGTH: 0\r\n\r\n";
// A subscription beyond the caps (UDA 1.1, 4.1.2: 5xx, unable to accept).
constexpr char kGenaUnavailable[] =
    "HTTP/1.1 503 Service Unavailable\r\nCONNECTION: close\r\nCONTENT-LENGTH: 0\r\n\r\n";
constexpr char kGenaWrongMethod[] =
    "HTTP/1.0 412 Precondition Failed\r\nCONNECTION: close\r\n"
    "SERVER:UPnP/1.1 Corvita Tessaryn Server/1.0\r\n"
    "CONTENT-LENGTH: 0\r\n\r\n";

// The XML declaration in front of every property set (38 bytes).
constexpr char kEventXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The answer to an accepted SUBSCRIBE or renewal; `timeoutSeconds` 0 is
// written "infinite".
VRX_API std::string FormSubscribeResponse(const std::string& sid, const std::string& date,
                                          int timeoutSeconds);

// Initial event and events to one subscriber: always SEQ 0.
VRX_API std::string FormSingleNotify(const std::string& callbackPath, const std::string& sid,
                                     const std::string& ip, int port,
                                     const std::string& propertySet);

// Event to all subscribers with the subscriber's event key.
VRX_API std::string FormMulticastNotify(const std::string& callbackPath, const std::string& sid,
                                        uint32_t seq, const std::string& date,
                                        const std::string& ip, int port,
                                        const std::string& propertySet);

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
