#ifndef VRX_UTILS_NAMEVALUE_H
#define VRX_UTILS_NAMEVALUE_H

#include <string>
#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

// One header field, name and value trimmed of white space. Created by
// HTTPInfo::SetHeader and owned by the HTTPInfo that holds it.
struct VRX_API NameValue {
    NameValue() = default;
    NameValue(const std::string& n, const std::string& v) : name(n), value(v) {}

    std::string name;
    std::string value;
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
