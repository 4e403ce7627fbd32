#include "utils/EmXmlParser.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "utils/DomNode.h"
#include "utils/Log.h"
#include "utils/MakeDomTree.h"

namespace vrx_upnp {
namespace utils {

namespace {

using vrx_utils::log::LEVEL_E;
using vrx_utils::log::UTILS;

constexpr int kTokenTableSize = 128;

struct TokenTable {
    bool token[kTokenTableSize] = {};
};

// A function-local static is built exactly once even when the first parses
// run on several threads at the same time; a plain "filled" flag would race.
const TokenTable& Tokens() {
    static const TokenTable table = [] {
        TokenTable t;
        for (char c : {'<', '>', '"', '\'', '=', '?', '/', '!', '-', '[', ']', '\n', '\t', '\r',
                       '\f', ' '}) {
            t.token[static_cast<unsigned char>(c)] = true;
        }
        return t;
    }();
    return table;
}

bool IsTokenChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < kTokenTableSize && Tokens().token[u];
}

// True when the bytes at `at` spell `lit`; never looks at or past `end`.
bool Spells(const char* at, const char* end, const char* lit) {
    size_t n = std::strlen(lit);
    return static_cast<size_t>(end - at) >= n && std::memcmp(at, lit, n) == 0;
}

// Sets the token and moves the cursor past it.
int Take(DomParser& p, int code, int length) {
    p.tokenStart = p.cursor;
    p.tokenLength = length;
    p.cursor += length;
    return code;
}

// Token characters that end a text run only as the start of a closer.
bool EndsRun(const char* at, const char* end) {
    switch (*at) {
        case '/':
            return Spells(at, end, "/>");
        case '?':
            return Spells(at, end, "?>");
        case '-':
            return Spells(at, end, "-->");
        case ']':
            return Spells(at, end, "]]>");
        default:
            return IsTokenChar(*at);
    }
}

thread_local std::size_t t_attributeComparisons = 0;

// Name equality of the attribute index, counted for the linearity test.
struct CountingEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        ++t_attributeComparisons;
        return a == b;
    }
};

// The attributes of the start tag being read, by name.
typedef std::unordered_map<std::string_view, DomNode*, std::hash<std::string_view>, CountingEqual>
    AttributeIndex;

int Fail(int number) {
    VRX_LOG(UTILS, LEVEL_E, "Xml Parser Failure, Error %03d", number);
    return -1;
}

// Links a newly made node as the last child; a node that cannot be linked
// is released here because nothing else would reach it.
bool Append(DomNode* parent, DomNode* node) {
    if (node == nullptr) {
        return false;
    }
    if (MakeDomTree::InsertBeforeDomNode(parent, node, nullptr) == nullptr) {
        MakeDomTree::FreeDomNode(node);
        return false;
    }
    return true;
}

// Skips tokens up to and including `closer`; false when the input ends first.
bool SkipPast(DomParser& p, int closer) {
    for (;;) {
        int t = EmXmlParser::NextToken(p);
        if (t == closer) {
            return true;
        }
        if (t == kTokenEnd) {
            return false;
        }
    }
}

// Reads the attributes of a start tag and its closing token. Returns the
// closing token (11 or 12) or -1 after logging the failure. A repeated name
// replaces the earlier value, as SetAttributeDomElement would.
int ParseAttributes(DomParser& p, DomNode* element, int t, AttributeIndex& index) {
    if (!index.empty()) {
        index.clear();
    }
    DomNode* last = nullptr;
    int count = 0;
    while (t == kTokenText) {
        if (++count > EmXmlParser::kMaxAttributesPerElement) {
            return Fail(24);
        }
        char* name = p.tokenStart;
        int nameLength = p.tokenLength;
        if (EmXmlParser::SkipSpaces(p) != kTokenEquals) {
            return Fail(7);
        }
        name[nameLength] = '\0';
        int quote = EmXmlParser::SkipSpaces(p);
        if (quote != kTokenApostrophe && quote != kTokenQuote) {
            return Fail(9);
        }
        EmXmlParser::NextToken2(quote == kTokenApostrophe ? '\'' : '"', p);
        char* value = p.tokenStart;
        if (EmXmlParser::NextToken(p) != quote) {
            return Fail(8);
        }
        *p.tokenStart = '\0';
        auto entry =
            index.try_emplace(std::string_view(name, static_cast<std::size_t>(nameLength)));
        if (!entry.second) {
            entry.first->second->nodeValue = value;
        } else {
            // Dropping the attribute would report a shortened element as parsed.
            last = MakeDomTree::AppendAttributeDomElement(element, last, name, value);
            if (last == nullptr) {
                return -1;
            }
            entry.first->second = last;
        }
        t = EmXmlParser::SkipSpaces(p);
    }
    if (t != kTokenTagClose && t != kTokenEmptyTagClose) {
        return Fail(6);
    }
    return t;
}

}  // namespace

bool EmXmlParser::IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

void EmXmlParser::SetTokens() {
    Tokens();
}

int EmXmlParser::InitializeCParser(char* data, int length, DomParser& p) {
    if (data == nullptr || length < 1) {
        VRX_LOG(UTILS, LEVEL_E, "Invalid inputs");
        return -1;
    }
    p.cursor = data;
    p.buffer = data;
    p.end = data + length + 1;
    p.tokenLength = 0;
    p.depth = 0;
    p.tokenStart = nullptr;
    p.document = nullptr;
    SetTokens();
    return 0;
}

int EmXmlParser::NextToken(DomParser& p) {
    char* c = p.cursor;
    p.tokenStart = c;
    p.tokenLength = 0;
    if (c == nullptr || c >= p.end || *c == '\0') {
        return kTokenEnd;
    }
    const char* end = p.end;
    switch (*c) {
        case '<':
            if (Spells(c, end, "</")) {
                return Take(p, kTokenEndTagOpen, 2);
            }
            if (Spells(c, end, "<?")) {
                return Take(p, kTokenPiOpen, 2);
            }
            if (Spells(c, end, "<!--")) {
                return Take(p, kTokenCommentOpen, 4);
            }
            if (Spells(c, end, "<![CDATA[")) {
                return Take(p, kTokenCdataOpen, 9);
            }
            if (Spells(c, end, "<!")) {
                p.cursor = c + 1;
                return kTokenBang;
            }
            return Take(p, kTokenTagOpen, 1);
        case '>':
            return Take(p, kTokenTagClose, 1);
        case '"':
            return Take(p, kTokenQuote, 1);
        case '\'':
            return Take(p, kTokenApostrophe, 1);
        case '=':
            return Take(p, kTokenEquals, 1);
        case '?':
            if (Spells(c, end, "?>")) {
                return Take(p, kTokenPiClose, 2);
            }
            break;
        case '/':
            if (Spells(c, end, "/>")) {
                return Take(p, kTokenEmptyTagClose, 2);
            }
            break;
        case '-':
            if (Spells(c, end, "-->")) {
                return Take(p, kTokenCommentClose, 3);
            }
            break;
        case ']':
            if (Spells(c, end, "]]>")) {
                return Take(p, kTokenCdataClose, 3);
            }
            break;
        default:
            if (IsWhiteSpace(*c)) {
                char* q = c + 1;
                while (q < end && IsWhiteSpace(*q)) {
                    ++q;
                }
                p.cursor = q;
                p.tokenLength = 1;
                return kTokenWhiteSpace;
            }
            break;
    }
    // A text run. Its first byte always belongs to it, whatever it is, so a
    // run that starts with '/', '?', '!', '-', '[' or ']' has the same
    // start and length as any other run: tokenStart + tokenLength is always
    // the byte that ended it, which the parser overwrites with NUL.
    char* q = c + 1;
    while (q < end && *q != '\0' && !EndsRun(q, end)) {
        ++q;
    }
    p.cursor = q;
    p.tokenLength = static_cast<int>(q - c);
    return (q < end && *q != '\0') ? kTokenText : kTokenEnd;
}

int EmXmlParser::NextToken2(char delimiter, DomParser& p) {
    char* c = p.cursor;
    p.tokenLength = 0;
    if (c == nullptr || c >= p.end || *c == '\0') {
        p.tokenStart = nullptr;
        return kTokenEnd;
    }
    p.tokenStart = c;
    char* q = c;
    while (q < p.end && !(*q == delimiter && (q - c <= 1 || q[-1] != '\\'))) {
        ++q;
    }
    p.cursor = q;
    p.tokenLength = static_cast<int>(q - c);
    if (q >= p.end) {
        return kTokenEnd;
    }
    if (q == c) {
        return 0;
    }
    for (char* s = c; s < q; ++s) {
        if (!IsWhiteSpace(*s)) {
            return kTokenText;
        }
    }
    return kTokenWhiteSpace;
}

int EmXmlParser::SkipSpaces(DomParser& p) {
    int t;
    do {
        t = NextToken(p);
    } while (t == kTokenWhiteSpace);
    return t;
}

std::size_t EmXmlParser::TakeAttributeComparisons() {
    const std::size_t n = t_attributeComparisons;
    t_attributeComparisons = 0;
    return n;
}

int EmXmlParser::ParseXmlData(DomParser& p, XmlEnding ending) {
    DomNode* doc = nullptr;
    if (MakeDomTree::CreateDocumentDomDocument(p, doc) == 0) {
        VRX_LOG(UTILS, LEVEL_E, "CreateDocumentDomDocument failed");
        return -1;
    }
    DomNode* current = doc;
    int open = 0;
    // One index for the whole parse, so its buckets are allocated once.
    AttributeIndex attributes;
    for (;;) {
        int t = SkipSpaces(p);
        switch (t) {
            case kTokenPiOpen:
                // Markup of any kind ends a text value that runs up to it.
                *p.tokenStart = '\0';
                if (!SkipPast(p, kTokenPiClose)) {
                    return Fail(3);
                }
                break;
            case kTokenCommentOpen:
                *p.tokenStart = '\0';
                if (!SkipPast(p, kTokenCommentClose)) {
                    return Fail(1);
                }
                break;
            case kTokenCdataOpen:
                *p.tokenStart = '\0';
                if (!SkipPast(p, kTokenCdataClose)) {
                    return Fail(2);
                }
                break;
            case kTokenTagOpen: {
                *p.tokenStart = '\0';
                ++p.depth;
                if (NextToken(p) != kTokenText) {
                    return Fail(4);
                }
                char* name = p.tokenStart;
                int nameLength = p.tokenLength;
                int next = SkipSpaces(p);
                name[nameLength] = '\0';
                DomNode* element = MakeDomTree::CreateElementDomDocument(doc, name);
                if (!Append(current, element)) {
                    return Fail(5);
                }
                int close = ParseAttributes(p, element, next, attributes);
                if (close < 0) {
                    return -1;
                }
                if (close == kTokenEmptyTagClose) {
                    --p.depth;
                    break;
                }
                int text = NextToken2('<', p);
                if (text == kTokenEnd) {
                    return Fail(10);
                }
                if (text == kTokenText) {
                    DomNode* node = MakeDomTree::CreateTextNodeDomDocument(doc, p.tokenStart);
                    if (!Append(element, node)) {
                        return Fail(11);
                    }
                }
                current = element;
                ++open;
                break;
            }
            case kTokenEndTagOpen: {
                *p.tokenStart = '\0';
                if (SkipSpaces(p) != kTokenText) {
                    return Fail(12);
                }
                char* name = p.tokenStart;
                int nameLength = p.tokenLength;
                if (SkipSpaces(p) != kTokenTagClose) {
                    return Fail(13);
                }
                --p.depth;
                name[nameLength] = '\0';
                // With no element open the current node is the document,
                // whose name "</#document>" must not match: its parent is null.
                if (current == doc || std::strcmp(current->nodeName, name) != 0) {
                    return Fail(14);
                }
                --open;
                current = current->parent;
                break;
            }
            case kTokenText: {
                if (p.depth < 1) {
                    return Fail(15);
                }
                p.cursor = p.tokenStart;
                int text = NextToken2('<', p);
                if (text == kTokenEnd) {
                    return Fail(16);
                }
                if (text != 0) {
                    DomNode* node = MakeDomTree::CreateTextNodeDomDocument(doc, p.tokenStart);
                    if (!Append(current, node)) {
                        return Fail(17);
                    }
                }
                break;
            }
            case kTokenEnd:
                if (p.cursor < p.end && *p.cursor == '\0') {
                    if (p.tokenLength != 0) {
                        return Fail(20);
                    }
                    if (open == 0) {
                        return kParsedWhole;
                    }
                    if (ending == kOpenElementsAllowed) {
                        p.depth = open;
                        return kParsedOpen;
                    }
                    return Fail(21);
                }
                return Fail(22);
            default:
                return Fail(23);
        }
    }
}

}  // namespace utils
}  // namespace vrx_upnp
