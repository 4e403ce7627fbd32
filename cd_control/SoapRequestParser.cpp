#include "cd_control/SoapRequestParser.h"

#include <cstring>
#include <memory>

#include "utils/Log.h"
#include "utils/XmlParser.h"

namespace vrx_upnp {
namespace cd_control {

using vrx_utils::log::CD_CONTROL;
using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;

namespace {
constexpr char kNamespacePrefix[] = "xmlns:";

// Lets the early returns of ParseTree free the nodes read so far.
struct NodeDeleter {
    void operator()(utils::NodeXml* node) const { utils::XmlParserFreeNode(node); }
};
typedef std::unique_ptr<utils::NodeXml, NodeDeleter> NodePtr;

// The element name of the envelope's body: the root's first "xmlns:" prefix
// followed by ":Body".
std::string BodyElementName(utils::NodeXml* root) {
    std::string attribute;
    if (utils::XmlGetAttributeName(root, kNamespacePrefix, attribute) != 1) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Template value not avaiable. ");
        return "Body";
    }
    // An attribute "xmlns:s" gives "s:Body".
    return attribute.substr(sizeof(kNamespacePrefix) - 1) + ":Body";
}

// Where a tag left unfinished at the very end of `text` begins (a '<' with
// no '>' after it), or npos.
std::string::size_type UnfinishedTagAt(const std::string& text) {
    const std::string::size_type lt = text.rfind('<');
    if (lt == std::string::npos || text.find('>', lt) != std::string::npos) {
        return std::string::npos;
    }
    return lt;
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when `cut` is the start of the end tag of element `name`: "<",
// "</", a part of "</name", or "</name" followed by white space only.
bool IsCutEndTag(const std::string& cut, const char* name) {
    if (cut.empty() || cut[0] != '<') {
        return false;
    }
    if (cut.size() == 1) {
        return true;
    }
    if (cut[1] != '/') {
        return false;
    }
    const std::string rest = cut.substr(2);
    const std::size_t length = std::strlen(name);
    if (rest.size() <= length) {
        return rest.compare(0, rest.size(), name, rest.size()) == 0;
    }
    if (rest.compare(0, length, name) != 0) {
        return false;
    }
    for (std::size_t i = length; i < rest.size(); ++i) {
        if (!IsXmlSpace(rest[i])) {
            return false;
        }
    }
    return true;
}

// A text that ended with `open` elements left open (and `cut`, an end tag
// begun but not finished, removed from it) is accepted only when what is
// missing is the envelope's own closing tags: the envelope alone, or the
// envelope and its Body as its only child, are open, and `cut` begins the
// end tag of the innermost of them. The action element below them is then
// complete.
bool OnlyEnvelopeTailMissing(const utils::XmlParser& parser, int open, const std::string& cut) {
    if (open == 0) {
        return cut.empty();
    }
    const utils::DomNode* root = parser.document ? parser.document->firstChild : nullptr;
    if (root == nullptr || open > 2) {
        return false;
    }
    const utils::DomNode* innermost = root;
    if (open == 2) {
        if (root->childCount != 1 || root->lastChild == nullptr ||
            root->lastChild->nodeType != utils::kElementNode) {
            return false;
        }
        innermost = root->lastChild;
    }
    return cut.empty() || IsCutEndTag(cut, innermost->nodeName);
}

int ParseTree(utils::XmlParser& parser, std::vector<boost::shared_ptr<StrArgument>>& arguments) {
    utils::NodeXml* raw = nullptr;
    if (utils::XmlParserGetFirstNode(parser, raw) != 1) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "No root node ");
        return 0;
    }
    NodePtr root(raw);
    const std::string bodyName = BodyElementName(root.get());
    if (utils::XmlParserGetChildNode(parser, raw) != 1) {
        return 0;
    }
    NodePtr body(raw);
    // The name only has to contain the expected text, so the fallback "Body" also accepts
    // "x:Body".
    if (body->name.find(bodyName) == std::string::npos) {
        return 0;
    }
    if (utils::XmlParserGetChildNode(parser, raw) != 1) {
        return 0;
    }
    NodePtr action(raw);
    int status = utils::XmlParserGetChildNode(parser, raw);
    while (status == 1) {
        // Takes ownership at once, so that raw can be overwritten by the next read.
        NodePtr argument(raw);
        if (argument->name.empty()) {
            return 0;
        }
        boost::shared_ptr<StrArgument> entry(new StrArgument);
        entry->name = argument->name;
        // An empty value is passed on as one blank, so an argument's value is never an empty
        // string.
        entry->value = argument->value.empty() ? " " : argument->value;
        arguments.push_back(entry);
        status = utils::XmlParserGetNextNode(parser, raw);
    }
    return 1;
}
}  // namespace

int ExtractServiceTypeAndAction(const std::string& quoted, std::string& serviceType,
                                std::string& actionName) {
    if (quoted.empty()) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " SOAPACTION has invalid length ");
        return 0;
    }
    // UDA quotes the value; some control points do not. One quote without
    // its partner is neither form.
    const bool opens = quoted.front() == '"';
    const bool closes = quoted.size() > 1 && quoted.back() == '"';
    if (opens != closes) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "SOAPACTION is invalid ");
        return 0;
    }
    const std::string value = opens ? quoted.substr(1, quoted.size() - 2) : quoted;
    if (value.find("urn:") == std::string::npos) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "SOAPACTION is invalid for urn ");
        return 0;
    }
    if (value.find("service:") == std::string::npos) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " SOAPACTION is invalid for service ");
        return 0;
    }
    const std::string::size_type hash = value.rfind('#');
    if (hash == 0) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " SOAPACTION is invalid for length ");
        return 0;
    }
    // Without a '#' the value names no action.
    serviceType = hash == std::string::npos ? value : value.substr(0, hash);
    actionName = hash == std::string::npos ? std::string() : value.substr(hash + 1);
    if (serviceType.empty()) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Unable to extract service from SOAPACTION ");
        return 0;
    }
    if (actionName.empty()) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Unable to extract action from SOAPACTION ");
        return 0;
    }
    return 1;
}

int ParseSOAPMessage(const std::string& body,
                     std::vector<boost::shared_ptr<StrArgument>>& arguments) {
    arguments.clear();
    // A client that counts characters, not bytes, in Content-Length cuts
    // the envelope's closing tags off a body with non-ASCII arguments.
    // The parser reads up to the first NUL; so does the search for the cut.
    std::string text = body.substr(0, body.find('\0'));
    std::string cut;
    const std::string::size_type unfinished = UnfinishedTagAt(text);
    if (unfinished != std::string::npos) {
        cut = text.substr(unfinished);
        text.resize(unfinished);
    }
    utils::XmlParser parser;
    int open = 0;
    if (utils::XmlParserGetDomUnclosed(text, parser, open) != 1) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Unable to create xml parser ");
        return 0;
    }
    if (!OnlyEnvelopeTailMissing(parser, open, cut)) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "SOAP envelope ends before its action element does ");
        utils::XmlParserDestroy(parser);
        return 0;
    }
    if (open != 0) {
        VRX_LOG(CD_CONTROL, LEVEL_D, "SOAP envelope without its closing tags, read up to them ");
    }
    const int result = ParseTree(parser, arguments);
    utils::XmlParserDestroy(parser);
    if (result != 1) {
        arguments.clear();
    }
    return result;
}

}  // namespace cd_control
}  // namespace vrx_upnp
