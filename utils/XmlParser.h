#ifndef VRX_UTILS_XMLPARSER_H
#define VRX_UTILS_XMLPARSER_H

#include <string>
#include <vector>

#include "utils/DomNode.h"
#include "utils/DomParser.h"
#include "utils/Export.h"
#include "utils/NodeXml.h"

namespace vrx_upnp {
namespace utils {

// One parse over a private copy of the text, with a cursor over its
// elements. Not copyable: the tree points into `text` and back to this
// record. The destructor releases a tree that XmlParserDestroy did not.
struct VRX_API XmlParser : DomParser {
    XmlParser() = default;
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;
    ~XmlParser();

    std::string text;               // the DOM's names and values point into it
    int length = 0;                 // bytes of `text`
    DomNode* current = nullptr;     // node last returned by the cursor
    DomNode* parentNode = nullptr;  // node the cursor last descended from
};

// Parses `xml` (up to its first NUL byte) into `p`, first releasing any
// tree `p` still holds. 1 on success; 0 for an empty or malformed text or
// one of 2 GiB or more, leaving `p` empty.
// A leading UTF-8 byte-order mark is skipped.
VRX_API int XmlParserGetDomMA(const std::string& xml, XmlParser& p);

// As XmlParserGetDomMA, but a text that ends between markup with elements
// still open is parsed too: 1, with `openElements` the number of them (0
// for a whole document). They are the root and the last element child of
// each open one in turn; everything below them is complete.
VRX_API int XmlParserGetDomUnclosed(const std::string& xml, XmlParser& p, int& openElements);

// Cursor moves. Each returns 1 and a new record, or 0 and null. Records
// must be released with XmlParserFreeNode and may outlive the parser.
// First: the root element. Child: the first child of the current element
// when it is an element; otherwise the current node becomes null. Next: the
// next sibling when it is an element; otherwise the current node becomes
// null (a text sibling ends the level like the last child does).
VRX_API int XmlParserGetFirstNode(XmlParser& p, NodeXml*& node);
VRX_API int XmlParserGetNextNode(XmlParser& p, NodeXml*& node);
VRX_API int XmlParserGetChildNode(XmlParser& p, NodeXml*& node);

// The current node becomes the node last descended from; that one's parent
// becomes the node to come back to next.
VRX_API void XmlParserStepBackToParentNode(XmlParser& p);

// Deletes a record; null is ignored.
VRX_API void XmlParserFreeNode(NodeXml* node);

// Frees the tree and the text; `p` may then parse again.
VRX_API void XmlParserDestroy(XmlParser& p);

// 1 and the current node's child count, or 0 without a current node.
VRX_API int XmlGetCurrentNodeChildCount(XmlParser& p, int& count);

// 1 and the type of the current node's first child, or 0 when there is no
// current node or it has no child.
VRX_API int XmlGetCurNodeFirstChildType(XmlParser& p, int& type);

// Attribute look-ups on a record; 0 for a null record or no match. Names
// are compared byte for byte.
VRX_API int XmlGetAllNodeAttributes(NodeXml* node, std::vector<std::string>& out);
// Value of the first attribute named exactly `name`.
VRX_API int XmlGetAttributeChar(NodeXml* node, const std::string& name, std::string& value);
// Value of the first attribute whose name begins with `name`.
VRX_API int XmlGetAttribute(NodeXml* node, const std::string& name, std::string& value);
// Whole name of the first attribute whose name begins with `prefix`
// (e.g. "xmlns:" finds a namespace declaration).
VRX_API int XmlGetAttributeName(NodeXml* node, const std::string& prefix, std::string& fullName);

}  // namespace utils
}  // namespace vrx_upnp

#endif
