/*
 * Turns XML text into a tree held by an XmlParser and walks that tree with a cursor. The parse
 * entry points funnel into GetDom, which copies the text into the parser, and then into
 * XMLParserInit, which builds the tree over that copy; text and tree therefore live and die
 * together. Cursor moves change only `current` and `parentNode` and hand out separately allocated
 * NodeXml records, which the attribute look-ups then search without needing the parser. A parse
 * must succeed before the first-node call, and that call must precede the other moves.
 */
#include "utils/XMLDataParser.h"

#include <climits>
#include <new>

#include "utils/EmXmlParser.h"
#include "utils/Log.h"
#include "utils/MakeDomTree.h"

namespace vrx_upnp {
namespace utils {

namespace {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::UTILS;

// A UTF-8 byte-order mark may begin an XML document (XML 1.0, 4.3.3); it
// is not part of the text.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// The space class of the classic locale.
constexpr const char* kTrimmed = " \t\n\v\f\r";

std::string Trimmed(const char* s) {
    if (s == nullptr) {
        return std::string();
    }
    std::string out(s);
    size_t first = out.find_first_not_of(kTrimmed);
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = out.find_last_not_of(kTrimmed);
    // Both ends are inclusive, hence the + 1: " id\n" gives first 1 and last 2, so two characters
    // are kept.
    return out.substr(first, last - first + 1);
}

// Assigning through the base reference replaces only the DomParser part; the cursor and length are
// cleared by hand and `text` is left to the caller. Nothing is freed here, so a tree must be
// released beforehand.
void ResetParse(XmlParser& p) {
    static_cast<DomParser&>(p) = DomParser();
    p.length = 0;
    p.current = nullptr;
    p.parentNode = nullptr;
}

// Index of the first attribute name that `match` accepts, or -1.
template <typename Match>
int FindAttribute(const NodeXml* node, Match match) {
    // Names sit at even indexes, each followed by its value. With {"id", "7", "lang", "en"}, a
    // search for "lang" returns 2 and the callers read the value at 3.
    for (size_t i = 0; i < node->attributes.size(); i += 2) {
        if (match(node->attributes[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    // A string shorter than the prefix compares unequal, and an empty prefix matches every name.
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int XMLDataParser::XMLParserGetDomMA(const std::string& xml, XmlParser& p) {
    int openElements = 0;
    return GetDom(xml, p, kWholeDocument, openElements);
}

int XMLDataParser::XMLParserGetDomUnclosed(const std::string& xml, XmlParser& p,
                                           int& openElements) {
    return GetDom(xml, p, kOpenElementsAllowed, openElements);
}

// Returns 1 for success, the reverse of XMLParserInit, where 0 is success. `xml` must not be
// p.text itself, because the old text is released before `xml` is read.
int XMLDataParser::GetDom(const std::string& xml, XmlParser& p, XmlEnding ending,
                          int& openElements) {
    openElements = 0;
    // A tree still held would leak and would point into the text replaced below.
    XMLParserDestroy(p);
    if (xml.empty()) {
        VRX_LOG(UTILS, LEVEL_I, "Empty string");
        return 0;
    }
    const std::size_t bom = sizeof(kUtf8ByteOrderMark) - 1;
    const std::size_t start = xml.compare(0, bom, kUtf8ByteOrderMark) == 0 ? bom : 0;
    // The search starts after the mark, and the copy ends before the NUL. For a mark, "<a/>", a
    // NUL and more bytes, start is 3 and stop is 7, so four bytes are copied.
    const std::size_t nul = xml.find('\0', start);
    const std::size_t stop = nul == std::string::npos ? xml.size() : nul;
    try {
        p.text.assign(xml, start, stop - start);
    } catch (const std::bad_alloc&) {
        VRX_LOG(UTILS, LEVEL_E, "Memory allocation Failed");
        return 0;
    }
    if (XMLParserInit(p, ending, openElements) != 0) {
        VRX_LOG(UTILS, LEVEL_E, "XMLParserInit failed");
        return 0;
    }
    return 1;
}

int XMLDataParser::XMLParserInit(XmlParser& p) {
    int openElements = 0;
    return XMLParserInit(p, kWholeDocument, openElements);
}

int XMLDataParser::XMLParserInit(XmlParser& p, XmlEnding ending, int& openElements) {
    openElements = 0;
    p.current = nullptr;
    p.parentNode = nullptr;
    // The parse counts in int; a longer text is refused rather than cut.
    bool fits = p.text.size() < static_cast<size_t>(INT_MAX);
    p.length = fits ? static_cast<int>(p.text.size()) : 0;
    // The parser gets the address of the string's own buffer, so `text` must not be changed or
    // reallocated while the tree exists.
    if (!fits || EmXmlParser::InitializeCParser(&p.text[0], p.length, p) != 0) {
        std::string().swap(p.text);
        ResetParse(p);
        return -1;
    }
    const int parsed = EmXmlParser::ParseXmlData(p, ending);
    if (parsed == kParsedOpen) {
        openElements = p.depth;
    } else if (parsed != kParsedWhole) {
        // Parsing may already have attached nodes, so this path needs the full destroy and not
        // just a reset.
        XMLParserDestroy(p);
        return -1;
    }
    return 0;
}

NodeXml* XMLDataParser::CreateNodeData(const DomNode* node) {
    if (node == nullptr || node->nodeType != kElementNode) {
        return nullptr;
    }
    try {
        NodeXml* data = new NodeXml();
        data->name = Trimmed(node->nodeName);
        data->attributes.reserve(2 * static_cast<size_t>(node->attributeCount));
        // An attribute's own `firstAttribute` link leads to the next attribute, so this one field
        // serves as both list head and next pointer.
        for (const DomNode* a = node->firstAttribute; a != nullptr; a = a->firstAttribute) {
            data->attributes.push_back(Trimmed(a->nodeName));
            data->attributes.push_back(Trimmed(a->nodeValue));
        }
        const DomNode* first = node->firstChild;
        // Only a leading text child supplies the value, and it is kept untrimmed, unlike names and
        // attribute values. Text that follows a child element is not collected.
        if (first != nullptr && first->nodeType == kTextNode && first->nodeValue != nullptr) {
            data->value = first->nodeValue;
        }
        return data;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int XMLDataParser::XMLParserGetFirstNode(XmlParser& p, NodeXml*& node) {
    node = nullptr;
    if (p.document == nullptr) {
        return 0;
    }
    p.current = p.document->firstChild;
    // With no parent recorded, stepping back from the root level leaves no current node.
    p.parentNode = nullptr;
    node = CreateNodeData(p.current);
    return node != nullptr ? 1 : 0;
}

// The cursor goes to `target` when it is an element and yields its record;
// anything else ends the level and leaves no current node.
int XMLDataParser::MoveTo(XmlParser& p, DomNode* target, NodeXml*& node) {
    if (target == nullptr || target->nodeType != kElementNode) {
        p.current = nullptr;
        return 0;
    }
    // The cursor moves before the record is allocated, so when memory runs out the result is 0 but
    // `current` stays on the target.
    p.current = target;
    node = CreateNodeData(target);
    return node != nullptr ? 1 : 0;
}

int XMLDataParser::XMLParserGetChildNode(XmlParser& p, NodeXml*& node) {
    node = nullptr;
    if (p.current == nullptr) {
        return 0;
    }
    // Recorded even when the descent then fails. On a childless element the move returns 0 and
    // clears `current`, and one step back returns to that element; so each descent, successful or
    // not, is paired with one step back.
    p.parentNode = p.current;
    return MoveTo(p, p.current->firstChild, node);
}

int XMLDataParser::XMLParserGetNextNode(XmlParser& p, NodeXml*& node) {
    node = nullptr;
    if (p.current == nullptr) {
        return 0;
    }
    // A text sibling (mixed content) ends the level exactly like a missing
    // sibling: no record and no current node, so the usual step back follows,
    // and nothing past the text is looked at.
    return MoveTo(p, p.current->nextSibling, node);
}

void XMLDataParser::XMLParserStepBackToParentNode(XmlParser& p) {
    p.current = p.parentNode;
    if (p.current != nullptr) {
        // The tree's parent link replaces a stack of visited nodes, so nesting depth needs no
        // extra storage.
        p.parentNode = p.current->parent;
    }
}

void XMLDataParser::XMLParserFreeNode(NodeXml* node) {
    delete node;
}

void XMLDataParser::XMLParserDestroy(XmlParser& p) {
    if (p.document != nullptr) {
        // Nodes point into `text`, so the tree goes first. The reset afterwards drops the stale
        // document pointer, which a second destroy or the destructor would otherwise free again.
        MakeDomTree::FreeDomDocument(p.document);
    }
    std::string().swap(p.text);
    ResetParse(p);
}

int XMLDataParser::XMLGetCurrentNodeChildCount(XmlParser& p, int& count) {
    if (p.current == nullptr) {
        return 0;
    }
    count = p.current->childCount;
    return 1;
}

// Lets a caller learn what a descent would meet without moving the cursor; `type` is untouched
// when 0 is returned.
int XMLDataParser::XMLGetCurNodeFirstChildType(XmlParser& p, int& type) {
    if (p.current == nullptr || p.current->firstChild == nullptr) {
        return 0;
    }
    type = p.current->firstChild->nodeType;
    return 1;
}

int XMLDataParser::XMLGetAllNodeAttributes(NodeXml* node, std::vector<std::string>& out) {
    if (node == nullptr) {
        return 0;
    }
    // Replaces the previous contents of `out` with alternating names and values.
    out = node->attributes;
    return 1;
}

int XMLDataParser::XMLGetAttributeChar(NodeXml* node, const std::string& name, std::string& value) {
    if (node == nullptr) {
        return 0;
    }
    int i = FindAttribute(node, [&](const std::string& n) { return n == name; });
    if (i < 0) {
        return 0;
    }
    value = node->attributes[i + 1];
    return 1;
}

int XMLDataParser::XMLGetAttribute(NodeXml* node, const std::string& name, std::string& value) {
    if (node == nullptr) {
        return 0;
    }
    // A prefix match in document order: with idref="5" before id="7", asking for "id" yields "5",
    // whereas XMLGetAttributeChar yields "7".
    int i = FindAttribute(node, [&](const std::string& n) { return StartsWith(n, name); });
    if (i < 0) {
        return 0;
    }
    value = node->attributes[i + 1];
    return 1;
}

int XMLDataParser::XMLGetAttributeName(NodeXml* node, const std::string& prefix,
                                       std::string& fullName) {
    if (node == nullptr) {
        return 0;
    }
    int i = FindAttribute(node, [&](const std::string& n) { return StartsWith(n, prefix); });
    if (i < 0) {
        return 0;
    }
    // Yields the name, not the value; passing it to XMLGetAttributeChar then fetches the value.
    fullName = node->attributes[i];
    return 1;
}

}  // namespace utils
}  // namespace vrx_upnp
