/*
 * Splits a SOAPACTION value by plain text search and walks a SOAP envelope down to the arguments
 * of its action. The walk goes from root to body to action to argument by asking one parser for
 * the next child each time, so the order of these calls decides which element is read.
 * ParseSOAPMessage creates and destroys the parser, while ParseTree owns the nodes it is given and
 * releases them before it returns.
 */
#include "cd_control/SoapRequestParser.h"

#include <memory>

#include "utils/Log.h"
#include "utils/XmlParser.h"

namespace vrx_upnp {
namespace cd_control {

using vrx_utils::log::CD_CONTROL;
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

int ExtractServiceTypeAndAction(const std::string& value, std::string& serviceType,
                                std::string& actionName) {
    if (value.empty()) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " SOAPACTION has invalid length ");
        return 0;
    }
    if (value.find("urn:") == std::string::npos) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "SOAPACTION is invalid for urn ");
        return 0;
    }
    if (value.find("service:") == std::string::npos) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " SOAPACTION is invalid for service ");
        return 0;
    }
    const std::string::size_type hash = value.rfind('#');
    // With '#' first, hash - 1 below would wrap around and the service type would swallow the rest
    // of the value.
    if (hash == 0) {
        VRX_LOG(CD_CONTROL, LEVEL_E, " SOAPACTION is invalid for length ");
        return 0;
    }
    if (hash == std::string::npos) {
        serviceType = value.substr(1);
        actionName = value.substr(0, value.size() - 1);
    } else {
        // "urn:a:service:B:1#Play", quotes included, gives urn:a:service:B:1 and Play.
        serviceType = value.substr(1, hash - 1);
        const std::string rest = value.substr(hash + 1);
        actionName = rest.empty() ? rest : rest.substr(0, rest.size() - 1);
    }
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
    utils::XmlParser parser;
    if (utils::XmlParserGetDomMA(body, parser) != 1) {
        VRX_LOG(CD_CONTROL, LEVEL_E, "Unable to create xml parser ");
        return 0;
    }
    const int result = ParseTree(parser, arguments);
    // The nodes were freed when ParseTree returned, so the parser goes last, on success and
    // failure alike.
    utils::XmlParserDestroy(parser);
    if (result != 1) {
        // A failure halfway, such as a nameless argument, must not leave a partial list.
        arguments.clear();
    }
    return result;
}

}  // namespace cd_control
}  // namespace vrx_upnp
