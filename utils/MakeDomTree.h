#ifndef VRX_UTILS_MAKEDOMTREE_H
#define VRX_UTILS_MAKEDOMTREE_H

#include <string>

#include "utils/DomNode.h"
#include "utils/DomParser.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

// Result codes of the node operations that return int.
constexpr int kDomOk = 0;
constexpr int kDomAllocationFailed = 3000;
constexpr int kDomInvalidInput = 3001;

// DOM records: creation, linking, search and release. Names and values are
// stored as given (never copied, never freed). All walks are iterative.
// Failures log at module UTILS and never throw.
class VRX_API MakeDomTree {
  public:
    // A new zeroed node with `parser` set, or null when memory is short.
    static DomNode* AllocateANode(DomParser* p);

    // Deletes the record alone. 3001 for null, else 0.
    static int ClearDomNode(DomNode* node);

    // Document node ("#document", type 9, owner itself) into `doc`, and into
    // p.document if that is still null. 1, or 0 when allocation fails.
    static int CreateDocumentDomDocument(DomParser& p, DomNode*& doc);

    // Element, text and attribute nodes owned by `doc`; null on failure.
    static DomNode* CreateElementDomDocument(DomNode* doc, char* name);
    static DomNode* CreateTextNodeDomDocument(DomNode* doc, char* text);
    static DomNode* CreateAttributeDomDocument(DomNode* doc, const char* name);

    // Replaces the value of the attribute named `name` or appends a new one.
    // 0, 3001 for null element or name, 3000 when the node cannot be made.
    static int SetAttributeDomElement(DomNode* element, const char* name, const char* value);

    // Appends a new attribute after `last`, which must be the element's
    // last attribute (null when it has none), without looking for an
    // existing one of that name: the parser keeps its own index, so a tag
    // with n attributes costs O(n), not O(n^2). The new node, or null for a
    // null element or name, a wrong `last`, or when the node cannot be made.
    static DomNode* AppendAttributeDomElement(DomNode* element, DomNode* last, const char* name,
                                              const char* value);

    // Links `newChild` (removed from its old parent first) before `refChild`,
    // or last when `refChild` is null. Returns `newChild`, or null with nothing
    // changed when: owners differ, `refChild` is not a child of `parent` or is
    // `newChild`, `parent` is not an element or document, `newChild` is not
    // an element or text node, or `newChild` is `parent` or one of its
    // ancestors.
    static DomNode* InsertBeforeDomNode(DomNode* parent, DomNode* newChild, DomNode* refChild);

    // Unlinks `child` from `parent`; returns it, or null when `child.parent`
    // is not `parent`. The removed node's parent and sibling links are
    // cleared, so it can be inserted again or freed on its own.
    static DomNode* RemoveChildDomNode(DomNode* child, DomNode* parent);

    static DomNode* GetFirstChildDomNode(DomNode* node);
    static DomNode* GetFirstChildDomDocument(DomNode* node);

    // Nodes below `node` (an element or document) in document order: every
    // node for a name starting with '*', else the elements named `tagName`.
    // The result is a list node (type 88) whose children are entries (type
    // 88) with `firstChild` pointing to a listed node; null when nothing can
    // be searched or memory is short. Release it with FreeNodeList.
    static DomNode* GetElementsByTagNameDomDocument(DomNode* node, const std::string& tagName);

    // Releases a list made by GetElementsByTagNameDomDocument (not the
    // listed nodes). Null is ignored.
    static void FreeNodeList(DomNode* list);

    // Deletes the node and, for an element, its attribute nodes.
    static void FreeDomNode(DomNode* node);

    // Detaches `node` from its parent and frees it with its whole subtree.
    static void FreeDomNodeRecursively(DomNode* node);

    // Frees a document (type 9) and every node in it; not the text.
    static void FreeDomDocument(DomNode* doc);

    // Test seam: on the calling thread, AllocateANode succeeds `count` more
    // times and then fails; a negative count turns the failures off.
    static void FailAllocationsAfter(int count);
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
