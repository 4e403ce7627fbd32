/*
 * Exposes the parser as free functions that forward to the static operations of XMLDataParser,
 * passing arguments and results through unchanged. No state is kept here: the tree, text and
 * cursor all live in the XmlParser the caller supplies. A caller parses, takes the first node,
 * moves through children and siblings, frees each record, and finally destroys the parser or lets
 * its destructor do so.
 */
#include "utils/XmlParser.h"

#include "utils/XMLDataParser.h"

namespace vrx_upnp {
namespace utils {

XmlParser::~XmlParser() {
    // An explicit destroy leaves no document, so the tree is not freed twice; without a tree, the
    // string member releases its own storage.
    if (document != nullptr) {
        XMLDataParser::XMLParserDestroy(*this);
    }
}

int XmlParserGetDomMA(const std::string& xml, XmlParser& p) {
    return XMLDataParser::XMLParserGetDomMA(xml, p);
}

int XmlParserGetDomUnclosed(const std::string& xml, XmlParser& p, int& openElements) {
    return XMLDataParser::XMLParserGetDomUnclosed(xml, p, openElements);
}

int XmlParserGetFirstNode(XmlParser& p, NodeXml*& node) {
    return XMLDataParser::XMLParserGetFirstNode(p, node);
}

int XmlParserGetNextNode(XmlParser& p, NodeXml*& node) {
    return XMLDataParser::XMLParserGetNextNode(p, node);
}

int XmlParserGetChildNode(XmlParser& p, NodeXml*& node) {
    return XMLDataParser::XMLParserGetChildNode(p, node);
}

// Needed after a level is exhausted, since the failed move left no current node to continue from.
void XmlParserStepBackToParentNode(XmlParser& p) {
    XMLDataParser::XMLParserStepBackToParentNode(p);
}

void XmlParserFreeNode(NodeXml* node) {
    XMLDataParser::XMLParserFreeNode(node);
}

void XmlParserDestroy(XmlParser& p) {
    XMLDataParser::XMLParserDestroy(p);
}

int XmlGetCurrentNodeChildCount(XmlParser& p, int& count) {
    return XMLDataParser::XMLGetCurrentNodeChildCount(p, count);
}

int XmlGetCurNodeFirstChildType(XmlParser& p, int& type) {
    return XMLDataParser::XMLGetCurNodeFirstChildType(p, type);
}

int XmlGetAllNodeAttributes(NodeXml* node, std::vector<std::string>& out) {
    return XMLDataParser::XMLGetAllNodeAttributes(node, out);
}

int XmlGetAttributeChar(NodeXml* node, const std::string& name, std::string& value) {
    return XMLDataParser::XMLGetAttributeChar(node, name, value);
}

int XmlGetAttribute(NodeXml* node, const std::string& name, std::string& value) {
    return XMLDataParser::XMLGetAttribute(node, name, value);
}

int XmlGetAttributeName(NodeXml* node, const std::string& prefix, std::string& fullName) {
    return XMLDataParser::XMLGetAttributeName(node, prefix, fullName);
}

}  // namespace utils
}  // namespace vrx_upnp
