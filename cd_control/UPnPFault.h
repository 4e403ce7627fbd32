#ifndef VRX_CD_CONTROL_UPNPFAULT_H
#define VRX_CD_CONTROL_UPNPFAULT_H

#include <string>

// UPnP control faults (UPnP Device Architecture 1.1, 3.2.2): the SOAP fault
// document and the complete HTTP responses that carry it. Pure functions of
// their arguments; callable from any thread.
namespace vrx_upnp {
namespace cd_control {

// errorCode / errorDescription pairs of the fault document.
constexpr int kUPnPErrorInvalidAction = 401;
constexpr char kUPnPDescInvalidAction[] = "Invalid Action";
constexpr int kUPnPErrorInvalidArgs = 402;
constexpr char kUPnPDescInvalidArgs[] = "Invalid Args";
constexpr int kUPnPErrorActionFailed = 501;
constexpr char kUPnPDescActionFailed[] = "Action Failed";
constexpr int kUPnPErrorUnauthorized = 401;
constexpr char kUPnPDescUnauthorized[] = "Unauthorized";

// The fault document in one line, no white space between elements:
// <?xml version="1.0"?><s:Envelope xmlns:s=... s:encodingStyle=...><s:Body>
// <s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>
// <detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>N
// </errorCode><errorDescription>TEXT</errorDescription></UPnPError></detail>
// </s:Fault></s:Body></s:Envelope>. 417 bytes for 402 "Invalid Args" and
// 401 "Unauthorized", 418 for 501 "Action Failed", 419 for 401 "Invalid Action".
std::string FormUPnPFaultDocument(int errorCode, const std::string& errorDescription);

// A complete fault response: "HTTP/1.1 <status> <reason>", then "EXT: " when
// `withExt`, "CONTENT-TYPE: text/xml; charset=\"utf-8\"",
// "SERVER:UPnP/1.1 Corvita Tessaryn Server/1.0", "CONTENT-LENGTH: <n>",
// CR LF line ends, an empty line and the fault document.
std::string FormUPnPFaultResponse(int httpStatus, const std::string& reason, int errorCode,
                                  const std::string& errorDescription, bool withExt);

// The fixed fault answers of action handling (all with EXT):
// 400 Bad Request / 402 "Invalid Args" (CONTENT-LENGTH 417).
const std::string& InvalidArgsFaultResponse();
// 500 Internal Server Error / 401 "Invalid Action" (CONTENT-LENGTH 419).
const std::string& InvalidActionFaultResponse();
// 500 Internal Server Error / 501 "Action Failed" (CONTENT-LENGTH 418).
const std::string& ActionFailedFaultResponse();
// The refusal of a request from the device itself: 401 Unauthorized /
// 401 "Unauthorized" (CONTENT-LENGTH 417), without an EXT line.
const std::string& UnauthorizedFaultResponse();

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
