/*
 * Fills a DeviceInfo by walking the XML tree with a single parser cursor.
 * XMLParseDeviceDescription moves to the root, __ParseDescription finds the device element,
 * __ParseDevice picks its children by name, and ParseList runs __ParseIcon or __ParseService on
 * the entries of the two lists. That cursor is shared by them all, so a function that descends
 * must step back before its caller asks for the next sibling. A negative result passes up without
 * stepping back, since the parser is destroyed right after.
 */
#include "cd_discovery/DeviceDescriptionParser.h"

#include <new>

#include "cd_discovery/DiscoveryNumber.h"
#include "utils/Log.h"
#include "utils/XmlParser.h"

namespace vrx_upnp {
namespace cd_discovery {

using utils::NodeXml;
using utils::XmlParser;
using vrx_utils::log::CD_DISCOVERY;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;

namespace {

// Each level of the walk enters with the cursor on its element, descends
// to the first child and, after the last one, steps back, so the cursor is
// again on its element and the caller's next sibling step works.

std::string WithoutLeadingSlash(const std::string& value) {
    // Request URLs reach the look-ups without their leading slash, so stored ones must have the
    // same form: "/icons/a.png" is kept as "icons/a.png". Only one slash is removed.
    if (!value.empty() && value[0] == '/') {
        return value.substr(1);
    }
    return value;
}

void SetMaxAge(const std::string& value, DeviceInfo& info) {
    int seconds = 0;
    // Negative ages would give a negative renewal period; ages past the
    // millisecond range would overflow.
    if (!ParseDecimalInt(value, seconds) || seconds < 0 || seconds > kMaxMaxAgeSeconds) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Error in Getting the max-age value");
        return;
    }
    // The largest accepted value, 2147483, gives 2147483000, just below the int maximum of
    // 2147483647. A rejected value never gets here and leaves maxAge as it was.
    info.maxAge = seconds * 1000;
}

int __ParseIcon(XmlParser& parser, boost::shared_ptr<DeviceInfo>& info) {
    boost::shared_ptr<CDDeviceIcon> icon(new (std::nothrow) CDDeviceIcon());
    // Fails before the cursor has moved down, so there is no step back to make up for.
    if (!icon) {
        VRX_LOG(CD_DISCOVERY, LEVEL_I, "No memory available ");
        return -1;
    }
    NodeXml* child = nullptr;
    utils::XmlParserGetChildNode(parser, child);
    while (child != nullptr) {
        if (child->name == "mimetype") {
            icon->mimetype = child->value;
        } else if (child->name == "width") {
            icon->width = child->value;
        } else if (child->name == "height") {
            icon->height = child->value;
        } else if (child->name == "depth") {
            icon->depth = child->value;
        } else if (child->name == "url") {
            icon->url = WithoutLeadingSlash(child->value);
        }
        utils::XmlParserFreeNode(child);
        // Cleared before the next call so that the loop ends when no sibling is stored, instead of
        // going on with the freed node.
        child = nullptr;
        utils::XmlParserGetNextNode(parser, child);
    }
    info->icons.push_back(icon);
    utils::XmlParserStepBackToParentNode(parser);
    return 1;
}

int __ParseService(XmlParser& parser, boost::shared_ptr<DeviceInfo>& info) {
    NodeXml* child = nullptr;
    utils::XmlParserGetChildNode(parser, child);
    while (child != nullptr) {
        if (child->name == "serviceType") {
            // Types and URLs go into two separate lists tied together only by position, so the
            // pairs line up as long as each service supplies both elements.
            info->serviceTypes.push_back(child->value);
        } else if (child->name == "SCPDURL") {
            info->scpdUrls.push_back(WithoutLeadingSlash(child->value));
        }
        utils::XmlParserFreeNode(child);
        child = nullptr;
        utils::XmlParserGetNextNode(parser, child);
    }
    utils::XmlParserStepBackToParentNode(parser);
    return 1;
}

// Runs `parseItem` for each child of the current list element named
// `itemName`.
template <typename ParseItem>
int ParseList(XmlParser& parser, boost::shared_ptr<DeviceInfo>& info, const char* itemName,
              ParseItem parseItem) {
    NodeXml* item = nullptr;
    utils::XmlParserGetChildNode(parser, item);
    while (item != nullptr) {
        // The name is tested first, so parseItem runs, and moves the cursor, only for matching
        // children; others are passed over.
        if (item->name == itemName && parseItem(parser, info) < 0) {
            utils::XmlParserFreeNode(item);
            return -1;
        }
        utils::XmlParserFreeNode(item);
        item = nullptr;
        utils::XmlParserGetNextNode(parser, item);
    }
    utils::XmlParserStepBackToParentNode(parser);
    return 1;
}

// The node pointer is taken by reference and is freed and cleared as the walk moves on, so the
// caller's variable does not keep pointing at a freed node.
int __ParseDevice(NodeXml*& current, XmlParser& parser, boost::shared_ptr<DeviceInfo>& info) {
    while (current != nullptr) {
        const std::string& name = current->name;
        int result = 1;
        if (name == "deviceType") {
            info->deviceType = current->value;
        } else if (name == "friendlyName") {
            info->friendlyName = current->value;
        } else if (name == "UDN") {
            info->udn = current->value;
        } else if (name == "X_MaxAge") {
            SetMaxAge(current->value, *info);
        } else if (name == "iconList") {
            result = ParseList(parser, info, "icon", __ParseIcon);
        } else if (name == "serviceList") {
            result = ParseList(parser, info, "service", __ParseService);
        }
        // The name reference points into this node and is dead from here on; only result carries
        // the outcome further.
        utils::XmlParserFreeNode(current);
        current = nullptr;
        if (result < 0) {
            return -1;
        }
        utils::XmlParserGetNextNode(parser, current);
    }
    return 1;
}

int __ParseDescription(XmlParser& parser, boost::shared_ptr<DeviceInfo>& info) {
    NodeXml* child = nullptr;
    // A root without children is a failure, whereas one that has children but no device element
    // gives 1 and adds nothing to info.
    if (utils::XmlParserGetChildNode(parser, child) != 1 || child == nullptr) {
        utils::XmlParserFreeNode(child);
        return -1;
    }
    while (child != nullptr) {
        if (child->name == "device") {
            NodeXml* deviceChild = nullptr;
            utils::XmlParserGetChildNode(parser, deviceChild);
            const int result = __ParseDevice(deviceChild, parser, info);
            utils::XmlParserFreeNode(deviceChild);
            if (result < 0) {
                utils::XmlParserFreeNode(child);
                return -1;
            }
            // Undoes the descent to the device's children, so that the next sibling is looked for
            // at the device's own level.
            utils::XmlParserStepBackToParentNode(parser);
        }
        utils::XmlParserFreeNode(child);
        child = nullptr;
        utils::XmlParserGetNextNode(parser, child);
    }
    return 1;
}

}  // namespace

// An existing record is filled in place: single values are overwritten, but icons, service types
// and SCPD URLs are appended, so parsing twice into one record would double them.
int XMLParseDeviceDescription(const std::string& xml, boost::shared_ptr<DeviceInfo>& info) {
    if (!info) {
        info.reset(new (std::nothrow) DeviceInfo());
        if (!info) {
            return -1;
        }
    }
    XmlParser parser;
    if (utils::XmlParserGetDomMA(xml, parser) != 1) {
        VRX_LOG(CD_DISCOVERY, LEVEL_E, "Error in parsing file");
    }
    NodeXml* root = nullptr;
    if (utils::XmlParserGetFirstNode(parser, root) != 1 || root == nullptr) {
        utils::XmlParserFreeNode(root);
        utils::XmlParserDestroy(parser);
        return -1;
    }
    // The root node served only to place the cursor; the walk below goes on from the parser, not
    // from this node.
    utils::XmlParserFreeNode(root);
    const int result = __ParseDescription(parser, info);
    utils::XmlParserDestroy(parser);
    return result == 1 ? 1 : -1;
}

}  // namespace cd_discovery
}  // namespace vrx_upnp
