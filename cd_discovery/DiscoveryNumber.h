#ifndef VRX_CD_DISCOVERY_DISCOVERYNUMBER_H
#define VRX_CD_DISCOVERY_DISCOVERYNUMBER_H

#include <string>

namespace vrx_upnp {
namespace cd_discovery {

// Whole-field decimal conversion of a number read from a description or a
// datagram: an optional sign and digits only, no blanks, within int range.
// False leaves `out` unchanged.
bool ParseDecimalInt(const std::string& text, int& out);

}  // namespace cd_discovery
}  // namespace vrx_upnp

#endif
