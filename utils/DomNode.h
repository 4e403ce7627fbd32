#ifndef VRX_UTILS_DOMNODE_H
#define VRX_UTILS_DOMNODE_H

#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

struct DomParser;

// Node types.
constexpr int kElementNode = 1;
constexpr int kAttributeNode = 2;
constexpr int kTextNode = 3;
constexpr int kDocumentNode = 9;
constexpr int kNodeListEntry = 88;  // list and entries made by GetElementsByTagNameDomDocument

// One node of the tree. Links are non-owning; names and values point into
// the parsed text and are never freed with the node.
struct VRX_API DomNode {
    char* nodeName = nullptr;   // "#document", "#text", or element/attribute name
    char* nodeValue = nullptr;  // text of a text node, value of an attribute
    int nodeType = 0;
    int childCount = 0;
    DomNode* parent = nullptr;      // null for the document and detached nodes
    DomNode* firstChild = nullptr;  // for a list entry: the listed node
    DomNode* lastChild = nullptr;
    DomNode* previousSibling = nullptr;
    DomNode* nextSibling = nullptr;
    int attributeCount = 0;
    // Element: its first attribute. Attribute: the next attribute of its element.
    DomNode* firstAttribute = nullptr;
    DomNode* ownerDocument = nullptr;  // the document points to itself
    DomParser* parser = nullptr;
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
