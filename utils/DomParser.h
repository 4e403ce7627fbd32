#ifndef VRX_UTILS_DOMPARSER_H
#define VRX_UTILS_DOMPARSER_H

#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

struct DomNode;

// State of one in-place parse (see EmXmlParser). The text between `buffer`
// and `end` belongs to the caller and must outlive the tree.
struct VRX_API DomParser {
    int tokenLength = 0;          // bytes of the last token
    int depth = 0;                // start tags whose element is still open
    char* cursor = nullptr;       // next byte to read
    char* buffer = nullptr;       // first byte of the text
    char* end = nullptr;          // one past the terminating NUL
    char* tokenStart = nullptr;   // first byte of the last token
    DomNode* document = nullptr;  // document node of this parse, null until created
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
