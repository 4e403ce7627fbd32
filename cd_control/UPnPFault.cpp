#include "cd_control/UPnPFault.h"

#include "network_layer/FaultResponses.h"

namespace vrx_upnp {
namespace cd_control {

using network_layer::FormUPnPFaultResponse;

const std::string& InvalidArgsFaultResponse() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the returned reference stays valid until the program's static objects are destroyed.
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

}  // namespace cd_control
}  // namespace vrx_upnp
