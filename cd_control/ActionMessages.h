#ifndef VRX_CD_CONTROL_ACTIONMESSAGES_H
#define VRX_CD_CONTROL_ACTIONMESSAGES_H

#include <cstddef>
#include <string>
#include "utils/Export.h"

// SOAP action responses (UPnP Device Architecture 1.1, 3.2.2).
namespace vrx_upnp {
namespace cd_control {

// Sent as USER-AGENT when the application names none.
constexpr char kDefaultActionUserAgent[] = "DLNADOC/1.50 ZEL_HHP_Corvita Mobile/1.0 UPnP/1.0";
// Bytes of the envelope around the application's body text.
constexpr std::size_t kActionEnvelopeBytes = 192;

// Reason phrase of `code` from the action status table; "" for a code not
// in it. The text lives for the whole process.
VRX_API const char* GetStatusString(int code);

// The whole action response: status line, EXT, CONNECTION, CONTENT-TYPE,
// SERVER, DATE, USER-AGENT and Content-Length (body length + 192), then the
// envelope holding `body` as given.
VRX_API std::string FormActionResponse(int status, const std::string& date,
                                       const std::string& userAgent, const std::string& body);

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
