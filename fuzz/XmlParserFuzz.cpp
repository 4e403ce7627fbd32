// Parses arbitrary bytes through the access layer, walks every element with
// the cursor and destroys the parse; then parses the same bytes directly
// from a buffer of exactly their size with no terminating NUL, so any read
// at or past `end` is caught by the sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/QuietLog.h"
#include "utils/EmXmlParser.h"
#include "utils/MakeDomTree.h"
#include "utils/XmlParser.h"

using namespace vrx_upnp::utils;

namespace {

// Touches everything a caller may read from a record and the current node.
void Inspect(XmlParser& p, NodeXml* node) {
    std::vector<std::string> attrs;
    std::string out;
    XmlGetAllNodeAttributes(node, attrs);
    XmlGetAttribute(node, "xmlns", out);
    XmlGetAttributeName(node, "xmlns:", out);
    XmlGetAttributeChar(node, node->name, out);
    int n = 0;
    XmlGetCurrentNodeChildCount(p, n);
    XmlGetCurNodeFirstChildType(p, n);
    XmlParserFreeNode(node);
}

void WalkEverything(XmlParser& p) {
    NodeXml* node = nullptr;
    if (!XmlParserGetFirstNode(p, node)) {
        return;
    }
    Inspect(p, node);
    long depth = 0;
    for (;;) {
        if (XmlParserGetChildNode(p, node)) {
            Inspect(p, node);
            ++depth;
            continue;
        }
        XmlParserStepBackToParentNode(p);
        while (!XmlParserGetNextNode(p, node)) {
            if (depth-- == 0) {
                return;
            }
            XmlParserStepBackToParentNode(p);
        }
        Inspect(p, node);
    }
}

}  // namespace

VRX_FUZZ_QUIET_LOG_INITIALIZER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string xml(reinterpret_cast<const char*>(data), size);
    {
        XmlParser p;
        if (XmlParserGetDomMA(xml, p)) {
            WalkEverything(p);
            MakeDomTree::FreeNodeList(
                MakeDomTree::GetElementsByTagNameDomDocument(p.document, "*"));
        }
        XmlParserDestroy(p);
    }
    if (size >= 2) {
        std::unique_ptr<char[]> raw(new char[size]);
        std::memcpy(raw.get(), data, size);
        DomParser p;
        if (EmXmlParser::InitializeCParser(raw.get(), static_cast<int>(size - 1), p) == 0) {
            EmXmlParser::ParseXmlData(p);
            if (p.document != nullptr) {
                MakeDomTree::FreeDomDocument(p.document);
            }
        }
    }
    return 0;
}
