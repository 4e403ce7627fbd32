#ifndef VRX_CD_CONTROL_SESSIONANSWER_H
#define VRX_CD_CONTROL_SESSIONANSWER_H

#include <string>

#include "network_layer/NetworkLayerApi.h"

namespace vrx_upnp {
namespace cd_control {

// Sends `response` on an incoming request's `session`, consuming the
// session in every case.
inline void SendAnswer(const std::string& response, void* session) {
    std::string* packet = new std::string(response);
    if (network_layer::SendResponsePacket(packet, static_cast<int>(packet->size()), session) != 0) {
        delete packet;
    }
}

}  // namespace cd_control
}  // namespace vrx_upnp

#endif
