#ifndef VRX_UTILS_EMXMLPARSER_H
#define VRX_UTILS_EMXMLPARSER_H

#include <cstddef>

#include "utils/DomParser.h"
#include "utils/Export.h"

namespace vrx_upnp {
namespace utils {

// Token codes returned by EmXmlParser::NextToken.
enum XmlToken {
    kTokenEnd = -1,            // NUL, end of buffer, or a text run that hits either
    kTokenBang = 0,            // "<!" not opening a comment or CDATA; only "<" consumed
    kTokenPiOpen = 1,          // "<?"
    kTokenPiClose = 2,         // "?>"
    kTokenCommentOpen = 3,     // "<!--"
    kTokenCommentClose = 4,    // "-->"
    kTokenApostrophe = 5,      // '
    kTokenQuote = 6,           // "
    kTokenEquals = 7,          // =
    kTokenText = 8,            // a name or other text run
    kTokenTagOpen = 9,         // "<" opening a start tag
    kTokenEndTagOpen = 10,     // "</"
    kTokenTagClose = 11,       // ">"
    kTokenEmptyTagClose = 12,  // "/>"
    kTokenWhiteSpace = 13,     // a whole run of white space; tokenLength is 1
    kTokenCdataOpen = 14,      // "<![CDATA["
    kTokenCdataClose = 15,     // "]]>"
};

// How ParseXmlData treats a text that ends, at element level, with
// elements still open.
enum XmlEnding {
    kWholeDocument,        // a failure ("Xml Parser Failure, Error 021")
    kOpenElementsAllowed,  // kParsedOpen, the open elements counted in depth
};

// ParseXmlData's results.
constexpr int kParsedWhole = 0;
constexpr int kParsedOpen = 1;  // kOpenElementsAllowed only
constexpr int kParseFailed = -1;

// Non-validating, single-pass XML parser working in place: it writes NUL
// bytes into the text, and every name and value of the tree points into it.
// No entity or character reference is decoded. No nesting limit, no
// recursion. Reads never go at or past DomParser::end, even when the text
// breaks the NUL-termination contract below. Every step is linear in the
// text: attribute names are checked for repeats through an index, not by
// walking the element's list.
class VRX_API EmXmlParser {
  public:
    // Attributes one start tag may carry (a repeated name counts each
    // time); one more and the text is refused as malformed ("Xml Parser
    // Failure, Error 024"). UPnP elements carry a handful.
    static constexpr int kMaxAttributesPerElement = 128;

    // True for space, tab, line feed, carriage return and form feed only.
    static bool IsWhiteSpace(char c);

    // Fills the process-wide token table once; safe to call from any thread.
    static void SetTokens();

    // Prepares `p` to parse `length` bytes at `data`, which must be writable
    // and NUL-terminated at data[length]. Returns 0, or -1 (logged "Invalid
    // inputs") for null data or a length below 1.
    static int InitializeCParser(char* data, int length, DomParser& p);

    // Next token code (XmlToken); moves the cursor past it and records
    // tokenStart and tokenLength.
    static int NextToken(DomParser& p);

    // Raw text from the cursor up to `delimiter`, which is left unconsumed.
    // A delimiter after a backslash does not end the text unless it is the
    // text's second byte. Returns -1 at the end (tokenStart null if nothing
    // was left), else 0 for empty text, 13 for all white space, 8 otherwise.
    static int NextToken2(char delimiter, DomParser& p);

    // NextToken until it returns something other than white space.
    static int SkipSpaces(DomParser& p);

    // Parses the whole text into a new document held in p.document.
    // Returns kParsedWhole, or kParseFailed after logging one failure ("Xml
    // Parser Failure, Error NNN" or "CreateDocumentDomDocument failed"); a
    // partial tree stays in p.document for the caller to free with
    // FreeDomDocument. With kOpenElementsAllowed, a text that ends between
    // markup with elements still open gives kParsedOpen, unlogged, with
    // p.depth the number of open elements: they are the first p.depth
    // elements down the lastChild chain from the document.
    static int ParseXmlData(DomParser& p, XmlEnding ending = kWholeDocument);

    // Test seam: attribute name comparisons made by this thread's parses
    // since the last call; the call resets the count.
    static std::size_t TakeAttributeComparisons();
};

}  // namespace utils
}  // namespace vrx_upnp

#endif
