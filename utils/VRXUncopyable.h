#ifndef VRX_UTILS_VRXUNCOPYABLE_H
#define VRX_UTILS_VRXUNCOPYABLE_H

#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

// Base for objects that own sockets, threads or heap records: copying them
// would duplicate ownership.
class VRX_API VRXUncopyable {
  protected:
    VRXUncopyable() = default;

  public:
    virtual ~VRXUncopyable() = default;
    VRXUncopyable(const VRXUncopyable&) = delete;
    VRXUncopyable& operator=(const VRXUncopyable&) = delete;
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
