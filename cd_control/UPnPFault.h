#ifndef VRX_CD_CONTROL_UPNPFAULT_H
#define VRX_CD_CONTROL_UPNPFAULT_H

#include <string>

#include "utils/Export.h"

// The fixed UPnP control faults of action handling (UPnP Device
// Architecture 1.1, 3.2.2), complete HTTP responses made by
// network_layer::FormUPnPFaultResponse (network_layer/FaultResponses.h,
// which also holds the fault document and the 401 refusal). Callable from
// any thread.
namespace vrx_upnp {
namespace cd_control {

// errorCode / errorDescription pairs of the fault document.
constexpr int kUPnPErrorInvalidAction = 401;
constexpr char kUPnPDescInvalidAction[] = "Invalid Action";
constexpr int kUPnPErrorInvalidArgs = 402;
constexpr char kUPnPDescInvalidArgs[] = "Invalid Args";
constexpr int kUPnPErrorActionFailed = 501;
constexpr char kUPnPDescActionFailed[] = "Action Failed";

// The fixed fault answers of action handling (all with EXT):
// 400 Bad Request / 402 "Invalid Args" (CONTENT-LENGTH 417).
VRX_API const std::string& InvalidArgsFaultResponse();
// 500 Internal Server Error / 401 "Invalid Action" (CONTENT-LENGTH 419).
VRX_API const std::string& InvalidActionFaultResponse();
// 500 Internal Server Error / 501 "Action Failed" (CONTENT-LENGTH 418).
VRX_API const std::string& ActionFailedFaultResponse();

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
