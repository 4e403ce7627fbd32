#ifndef VRX_UTILS_XMLDATAPARSER_H
#define VRX_UTILS_XMLDATAPARSER_H

#include <string>
#include <vector>

#include "utils/EmXmlParser.h"
#include "utils/Export.h"
#include "utils/NodeXml.h"
#include "utils/XmlParser.h"

namespace vrx_upnp {
namespace utils {

// The operations behind the Xml... free functions (see XmlParser.h for the
// contracts). Walking operations never log.
class VRX_API XMLDataParser {
  public:
    static int XMLParserGetDomMA(const std::string& xml, XmlParser& p);
    static int XMLParserGetDomUnclosed(const std::string& xml, XmlParser& p, int& openElements);
    // Parses p.text; on failure `p` is left empty. 0 on success, -1
    // otherwise. With kOpenElementsAllowed, `openElements` receives the
    // number of elements the text leaves open (0 for a whole document).
    static int XMLParserInit(XmlParser& p);
    static int XMLParserInit(XmlParser& p, XmlEnding ending, int& openElements);
    static int XMLParserGetFirstNode(XmlParser& p, NodeXml*& node);
    static int XMLParserGetNextNode(XmlParser& p, NodeXml*& node);
    static int XMLParserGetChildNode(XmlParser& p, NodeXml*& node);
    static void XMLParserStepBackToParentNode(XmlParser& p);
    static void XMLParserFreeNode(NodeXml* node);
    static void XMLParserDestroy(XmlParser& p);
    static int XMLGetCurrentNodeChildCount(XmlParser& p, int& count);
    static int XMLGetCurNodeFirstChildType(XmlParser& p, int& type);
    static int XMLGetAllNodeAttributes(NodeXml* node, std::vector<std::string>& out);
    static int XMLGetAttributeChar(NodeXml* node, const std::string& name, std::string& value);
    static int XMLGetAttribute(NodeXml* node, const std::string& name, std::string& value);
    static int XMLGetAttributeName(NodeXml* node, const std::string& prefix, std::string& fullName);

    // A new record for an element, or null for any other node, for null,
    // or when memory is short.
    static NodeXml* CreateNodeData(const DomNode* node);

  private:
    static int GetDom(const std::string& xml, XmlParser& p, XmlEnding ending, int& openElements);
    static int MoveTo(XmlParser& p, DomNode* target, NodeXml*& node);
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
