#include "utils/MakeDomTree.h"

#include <cstring>
#include <new>

#include "utils/Log.h"

namespace vrx_upnp {
namespace utils {

namespace {

using vrx_utils::log::LEVEL_D;
using vrx_utils::log::LEVEL_E;
using vrx_utils::log::LEVEL_I;
using vrx_utils::log::UTILS;

// Writable storage for the fixed names: nodeName is a char* like every
// other name in the tree.
char kDocumentName[] = "#document";
char kTextName[] = "#text";

// Per thread, so a test that injects failures cannot disturb parses that
// other threads run at the same time.
thread_local int t_allocationsLeft = -1;

// Shared by the element, text and attribute creators. The parser comes from the document, so the
// whole tree shares one. The new node is owned but not linked: until it is inserted, freeing the
// document does not reach it. The name pointer is kept as it is, so its storage must outlive the
// node.
DomNode* CreateOwnedNode(DomNode* doc, int type, char* name) {
    if (doc == nullptr || name == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid inputs");
        return nullptr;
    }
    DomNode* node = MakeDomTree::AllocateANode(doc->parser);
    if (node == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "AllocateANode failed");
        return nullptr;
    }
    node->nodeType = type;
    node->nodeName = name;
    node->ownerDocument = doc;
    return node;
}

// List entries are linked here rather than through InsertBeforeDomNode,
// which accepts only tree nodes.
void AppendEntry(DomNode* list, DomNode* entry) {
    // A set parent is also how FreeNodeList tells an entry from the list itself.
    entry->parent = list;
    entry->previousSibling = list->lastChild;
    if (list->lastChild != nullptr) {
        list->lastChild->nextSibling = entry;
    } else {
        list->firstChild = entry;
    }
    list->lastChild = entry;
    ++list->childCount;
}

// The walks climb back through parent links, so only these two types may hold children.
bool IsTreeParent(const DomNode* node) {
    return node->nodeType == kElementNode || node->nodeType == kDocumentNode;
}

// Documents are roots and attributes live in their own chain, so neither may appear among
// children.
bool IsTreeChild(const DomNode* node) {
    return node->nodeType == kElementNode || node->nodeType == kTextNode;
}

}  // namespace

DomNode* MakeDomTree::AllocateANode(DomParser* p) {
    // Zero is sticky: after a count of 2, two calls succeed (2 to 1, 1 to 0) and every later one
    // on this thread fails until the count is set again. A negative count skips both tests.
    if (t_allocationsLeft == 0) {
        return nullptr;
    }
    if (t_allocationsLeft > 0) {
        --t_allocationsLeft;
    }
    // The nothrow form turns a shortage of memory into null, which the callers test for.
    DomNode* node = new (std::nothrow) DomNode();
    if (node != nullptr) {
        node->parser = p;
    }
    return node;
}

int MakeDomTree::ClearDomNode(DomNode* node) {
    if (node == nullptr) {
        return kDomInvalidInput;
    }
    delete node;
    return kDomOk;
}

// Success is 1 here, unlike the methods that return kDomOk (0). On failure neither doc nor
// p.document is touched.
int MakeDomTree::CreateDocumentDomDocument(DomParser& p, DomNode*& doc) {
    DomNode* node = AllocateANode(&p);
    if (node == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "AllocateANode failed");
        return 0;
    }
    node->nodeType = kDocumentNode;
    node->nodeName = kDocumentName;
    // Owning itself lets the document pass the same-owner test in InsertBeforeDomNode and the
    // owner test in FreeDomNode.
    node->ownerDocument = node;
    doc = node;
    // Only the first document is recorded; a later one made with the same parser is returned
    // through doc alone.
    if (p.document == nullptr) {
        p.document = node;
    }
    return 1;
}

DomNode* MakeDomTree::CreateElementDomDocument(DomNode* doc, char* name) {
    return CreateOwnedNode(doc, kElementNode, name);
}

DomNode* MakeDomTree::CreateTextNodeDomDocument(DomNode* doc, char* text) {
    // Tested here because CreateOwnedNode sees only the fixed name, never the text.
    if (text == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid inputs");
        return nullptr;
    }
    DomNode* node = CreateOwnedNode(doc, kTextNode, kTextName);
    if (node != nullptr) {
        node->nodeValue = text;
    }
    return node;
}

DomNode* MakeDomTree::CreateAttributeDomDocument(DomNode* doc, const char* name) {
    // The cast only fits the field's type; the name is stored and compared here, not written to.
    return CreateOwnedNode(doc, kAttributeNode, const_cast<char*>(name));
}

int MakeDomTree::SetAttributeDomElement(DomNode* element, const char* name, const char* value) {
    // An attribute node here would splice into its element's chain unseen.
    if (element == nullptr || name == nullptr || element->nodeType != kElementNode ||
        element->ownerDocument == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid inputs");
        return kDomInvalidInput;
    }
    DomNode* last = nullptr;
    for (DomNode* a = element->firstAttribute; a != nullptr; a = a->firstAttribute) {
        if (std::strcmp(a->nodeName, name) == 0) {
            a->nodeValue = const_cast<char*>(value);
            return kDomOk;
        }
        last = a;
    }
    return AppendAttributeDomElement(element, last, name, value) != nullptr ? kDomOk
                                                                            : kDomAllocationFailed;
}

DomNode* MakeDomTree::AppendAttributeDomElement(DomNode* element, DomNode* last, const char* name,
                                                const char* value) {
    if (element == nullptr || name == nullptr || element->nodeType != kElementNode ||
        element->ownerDocument == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid inputs");
        return nullptr;
    }
    // O(1) checks that `last` really ends this element's chain.
    if ((last == nullptr) != (element->firstAttribute == nullptr) ||
        (last != nullptr && (last->nodeType != kAttributeNode || last->firstAttribute != nullptr ||
                             last->ownerDocument != element->ownerDocument))) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid inputs");
        return nullptr;
    }
    DomNode* attr = CreateAttributeDomDocument(element->ownerDocument, name);
    if (attr == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "CreateAttributeDomDocument failed");
        return nullptr;
    }
    attr->nodeValue = const_cast<char*>(value);
    if (last != nullptr) {
        last->firstAttribute = attr;
    } else {
        element->firstAttribute = attr;
    }
    ++element->attributeCount;
    return attr;
}

// Every test comes first, then the node is cut from its old place, then it is linked in. Moving a
// node within the same parent takes the same path, with childCount going down by one and up again.
DomNode* MakeDomTree::InsertBeforeDomNode(DomNode* parent, DomNode* newChild, DomNode* refChild) {
    if (parent == nullptr || newChild == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid inputs");
        return nullptr;
    }
    // Each node keeps the owner it was created with, so a subtree cannot move to another document.
    if (parent->ownerDocument != newChild->ownerDocument) {
        return nullptr;
    }
    // Only shapes the iterative walks can handle: a cycle would make them
    // loop for ever, other node types would be freed twice or leaked.
    if (!IsTreeParent(parent) || !IsTreeChild(newChild) || newChild == parent) {
        return nullptr;
    }
    // Only a node with children can be an ancestor of parent, so inserting a leaf skips the climb
    // to the root.
    if (newChild->firstChild != nullptr) {
        for (DomNode* a = parent->parent; a != nullptr; a = a->parent) {
            if (a == newChild) {
                return nullptr;
            }
        }
    }
    // Checked before the old link is cut, so a refused call changes nothing.
    if (refChild != nullptr && (refChild->parent != parent || refChild == newChild)) {
        return nullptr;
    }
    if (newChild->parent != nullptr && RemoveChildDomNode(newChild, newChild->parent) == nullptr) {
        return nullptr;
    }
    newChild->parent = parent;
    if (refChild == nullptr) {
        newChild->previousSibling = parent->lastChild;
        newChild->nextSibling = nullptr;
        if (parent->lastChild != nullptr) {
            parent->lastChild->nextSibling = newChild;
        } else {
            parent->firstChild = newChild;
        }
        parent->lastChild = newChild;
    } else {
        // Read after the removal above, which may have changed it. With children A, B, C, moving B
        // before C first makes A the previous sibling of C, so B goes back between them and does
        // not link to itself.
        DomNode* prev = refChild->previousSibling;
        newChild->previousSibling = prev;
        newChild->nextSibling = refChild;
        refChild->previousSibling = newChild;
        if (prev != nullptr) {
            prev->nextSibling = newChild;
        } else {
            parent->firstChild = newChild;
        }
    }
    ++parent->childCount;
    return newChild;
}

DomNode* MakeDomTree::RemoveChildDomNode(DomNode* child, DomNode* parent) {
    if (child == nullptr || parent == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid input values");
        return nullptr;
    }
    // Without this test, removing the first or last child would overwrite the end pointers of a
    // parent that does not hold it.
    if (child->parent != parent) {
        return nullptr;
    }
    DomNode* prev = child->previousSibling;
    DomNode* next = child->nextSibling;
    // A missing neighbour means the child was at that end, so the parent's pointer moves instead.
    // For an only child both ends become null.
    if (prev != nullptr) {
        prev->nextSibling = next;
    } else {
        parent->firstChild = next;
    }
    if (next != nullptr) {
        next->previousSibling = prev;
    } else {
        parent->lastChild = prev;
    }
    --parent->childCount;
    // Stale links would let a second removal or insertion unlink the node
    // from a list it is no longer in.
    child->parent = nullptr;
    child->previousSibling = nullptr;
    child->nextSibling = nullptr;
    return child;
}

DomNode* MakeDomTree::GetFirstChildDomNode(DomNode* node) {
    if (node == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid inputs");
        return nullptr;
    }
    return node->firstChild;
}

DomNode* MakeDomTree::GetFirstChildDomDocument(DomNode* node) {
    return GetFirstChildDomNode(node);
}

// Walks the subtree in pre-order using only the links, and adds one entry per match. A searchable
// node that has children but no match gives an empty list, not null, so callers must test both.
DomNode* MakeDomTree::GetElementsByTagNameDomDocument(DomNode* node, const std::string& tagName) {
    if (node == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid inputs");
        return nullptr;
    }
    bool searchable = (node->nodeType == kElementNode && node->ownerDocument != nullptr) ||
                      node->nodeType == kDocumentNode;
    if (!searchable || node->parser == nullptr || node->firstChild == nullptr) {
        return nullptr;
    }
    DomNode* list = AllocateANode(node->parser);
    if (list == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "AllocateANode failed");
        return nullptr;
    }
    list->nodeType = kNodeListEntry;
    // Only the first character counts, and this form lists text nodes as well as elements.
    const bool all = !tagName.empty() && tagName[0] == '*';
    DomNode* cur = node->firstChild;
    while (cur != nullptr && cur != node) {
        if (all || (cur->nodeType == kElementNode && tagName == cur->nodeName)) {
            DomNode* entry = AllocateANode(node->parser);
            if (entry == nullptr) {
                if (all) {
                    VRX_LOG(UTILS, LEVEL_E, "Failed InsertBeforeDomNode!");
                } else {
                    VRX_LOG(UTILS, LEVEL_E,
                            "GetElementsByTagNameDomElement : Failed InsertBeforeDomNode!");
                }
                // Frees the entries gathered so far; a partial list is never returned.
                FreeNodeList(list);
                return nullptr;
            }
            entry->nodeType = kNodeListEntry;
            // The entry borrows the tree node, whose own parent and sibling links stay as they
            // are, so one node can be in several lists.
            entry->firstChild = cur;
            AppendEntry(list, entry);
        }
        if (cur->firstChild != nullptr) {
            cur = cur->firstChild;
            continue;
        }
        // Climbs until a node has a next sibling. For a root holding a and c, with b inside a, the
        // order is a, b, then up to a and across to c, then up to the root, where the search ends.
        // Siblings of the start node are never visited.
        while (cur != nullptr && cur != node && cur->nextSibling == nullptr) {
            cur = cur->parent;
        }
        if (cur == nullptr || cur == node) {
            break;
        }
        cur = cur->nextSibling;
    }
    return list;
}

void MakeDomTree::FreeNodeList(DomNode* list) {
    // An entry passed here by mistake would take its listed node with it.
    if (list == nullptr || list->nodeType != kNodeListEntry || list->parent != nullptr) {
        return;
    }
    DomNode* entry = list->firstChild;
    while (entry != nullptr) {
        // Read before the entry is deleted.
        DomNode* next = entry->nextSibling;
        ClearDomNode(entry);
        entry = next;
    }
    ClearDomNode(list);
}

// Neither unlinks the node nor frees its children; FreeDomNodeRecursively takes care of both
// before calling it. A node without an owner, such as a list node, is refused.
void MakeDomTree::FreeDomNode(DomNode* node) {
    if (node == nullptr || node->ownerDocument == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid inputs");
        return;
    }
    if (node->nodeType == kElementNode) {
        DomNode* attr = node->firstAttribute;
        while (attr != nullptr) {
            // The link is inside the record about to be deleted, so it is saved first.
            DomNode* next = attr->firstAttribute;
            if (ClearDomNode(attr) != kDomOk) {
                VRX_LOG(UTILS, LEVEL_D, "Clear Dom Node failed.");
            }
            attr = next;
        }
    }
    if (ClearDomNode(node) != kDomOk) {
        VRX_LOG(UTILS, LEVEL_D, "Clear Dom Node failed.");
    }
}

void MakeDomTree::FreeDomNodeRecursively(DomNode* node) {
    if (node == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid input");
        return;
    }
    // Detached first in every case, so the parent never keeps a pointer to
    // freed memory.
    if (node->parent != nullptr) {
        RemoveChildDomNode(node, node->parent);
    }
    // Without an owner only this record is deleted; its children and attributes are not followed.
    if (node->ownerDocument == nullptr) {
        VRX_LOG(UTILS, LEVEL_I, "Owner document is NULL");
        ClearDomNode(node);
        return;
    }
    if (node->parser == nullptr) {
        VRX_LOG(UTILS, LEVEL_I, "DomParser is NULL");
        FreeDomNode(node);
        return;
    }
    // Post-order without recursion: a node is freed once everything below
    // it is, then the walk goes on to its next sibling or up to its parent.
    DomNode* cur = node->firstChild;
    while (cur != nullptr && cur != node) {
        if (!IsTreeChild(cur)) {
            break;
        }
        if (cur->nodeType == kElementNode && cur->firstChild != nullptr) {
            cur = cur->firstChild;
            continue;
        }
        for (;;) {
            // Both links must be saved before the node is freed, as the walk continues from them.
            DomNode* next = cur->nextSibling;
            DomNode* up = cur->parent;
            FreeDomNode(cur);
            if (next != nullptr) {
                cur = next;
                break;
            }
            // The start node is left for the call after the loop. With a under node and b, c under
            // a, the order is b, c, a, node.
            if (up == nullptr || up == node) {
                cur = nullptr;
                break;
            }
            // The parent is freed on the next turn of this inner loop, without another look at its
            // firstChild, which by now points to freed memory.
            cur = up;
        }
    }
    FreeDomNode(node);
}

void MakeDomTree::FreeDomDocument(DomNode* doc) {
    if (doc == nullptr) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid input");
        return;
    }
    // An element must go through FreeDomNodeRecursively instead.
    if (doc->nodeType != kDocumentNode) {
        VRX_LOG(UTILS, LEVEL_E, "Not DOCUMENT Type");
        return;
    }
    FreeDomNodeRecursively(doc);
}

void MakeDomTree::FailAllocationsAfter(int count) {
    t_allocationsLeft = count;
}

}  // namespace utils
}  // namespace vrx_upnp
