#ifndef VRX_CD_CONTROL_SOAPREQUESTPARSER_H
#define VRX_CD_CONTROL_SOAPREQUESTPARSER_H

#include <cstddef>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "cd_control/ControlLimits.h"
#include "cd_control/ControlRecords.h"
#include "utils/Export.h"

// Pure parsers of a SOAP action request (UPnP Device Architecture 1.1,
// 3.2.1): no I/O, no locks, no globals. Its body limit is in
// cd_control/ControlLimits.h.
namespace vrx_upnp {
namespace cd_control {

// Splits a SOAPACTION value `"urn:...:service:Type:v#Action"`, in double
// quotes or without them, into the service type (up to the last '#') and
// the action name (after it). 1 on success; 0 (with a log line) when the
// value is empty, has a quote at one end only, lacks "urn:" or "service:",
// has no '#' or '#' first, or yields an empty service type or action.
VRX_API int ExtractServiceTypeAndAction(const std::string& value, std::string& serviceType,
                                        std::string& actionName);

// Parses a SOAP envelope: the root's first child must be its Body (named
// with the root's namespace prefix, "Body" without one), whose first child
// is the action element; each child of that becomes one argument, in
// order. 1 on success (an action without children gives no arguments), 0
// otherwise. `arguments` is replaced. A leading UTF-8 byte-order mark is
// skipped. A body cut short after the action element is read up to the
// cut when all that is missing is the end of the Body and Envelope tags
// (the Body then the envelope's only child); a cut anywhere else,
// including inside the action element, fails.
VRX_API int ParseSOAPMessage(const std::string& body,
                             std::vector<boost::shared_ptr<StrArgument>>& arguments);

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
