#ifndef VRX_UTILS_NODEXML_H
#define VRX_UTILS_NODEXML_H

#include <string>
#include <vector>
#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

// Copy of one element, owned by the caller (release with XmlParserFreeNode).
struct VRX_API NodeXml {
    std::string name;                     // trimmed
    std::vector<std::string> attributes;  // name, value, name, value ... each trimmed
    std::string value;                    // first child's text as written, when that child is text
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
