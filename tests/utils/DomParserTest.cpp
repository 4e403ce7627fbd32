/*
 * Drives the XML tokenizer, the parser and the DOM node operations, and compares what comes out
 * with token lists, return codes, log lines and compact tree strings. Parse carries text through
 * set-up, parsing and release, while the DomTreeTest fixture builds trees node by node; Dump turns
 * either kind of tree into a string and checks its links on the way. The countdown set by
 * FailAllocationsAfter and the attribute comparison counter outlive a single parse, so a test that
 * uses them has to put them back or empty them before the next measurement. Trees, node lists and
 * detached nodes are released explicitly, since a leak fails the run.
 */
#include "utils/DomParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/thread/thread.hpp>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "utils/DomNode.h"
#include "utils/EmXmlParser.h"
#include "utils/MakeDomTree.h"

using namespace vrx_upnp::utils;
using vrx_test::LogCapture;

namespace {

// Parses a private, NUL-terminated copy and frees whatever tree it left.
class Parse {
  public:
    // The NUL is appended before data() is taken, because push_back may move the buffer and the
    // parser keeps pointers into it. The length passed leaves the NUL out, so for "<a/>" it is 4
    // and the NUL sits at data[4].
    explicit Parse(const std::string& xml, int allocations = -1) : text_(xml.begin(), xml.end()) {
        text_.push_back('\0');
        // Armed just before the parser is set up, so the count covers the document node too: 0
        // fails at the document, 1 lets the document through and fails at the first element.
        MakeDomTree::FailAllocationsAfter(allocations);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(0,
                  EmXmlParser::InitializeCParser(text_.data(), static_cast<int>(xml.size()), p_));
        rc_ = EmXmlParser::ParseXmlData(p_);
        // Switched off before anything else allocates nodes; otherwise the countdown would carry
        // over into the next case.
        MakeDomTree::FailAllocationsAfter(-1);
    }
    // A failed parse can still leave a partial tree, so the result code plays no part here; only a
    // null document, as when its own allocation failed, leaves nothing to free. The body runs
    // before the members are destroyed, so the text buffer is still there while the tree is
    // released.
    ~Parse() {
        if (p_.document != nullptr) {
            MakeDomTree::FreeDomDocument(p_.document);
        }
    }
    int rc() const { return rc_; }
    DomNode* doc() const { return p_.document; }

  private:
    // Declared before the parser state that points into it, so it is destroyed after that state.
    std::vector<char> text_;
    DomParser p_;
    int rc_ = 0;
};

// Compact form of a tree that also checks the link invariants:
// name(attr=value,...){child,...}, text as "value".
std::string Dump(const DomNode* node) {
    std::string out;
    // Text nodes return here, before the link and count checks below.
    if (node->nodeType == kTextNode) {
        return "\"" + std::string(node->nodeValue) + "\"";
    }
    if (node->nodeType == kElementNode) {
        out = node->nodeName;
        int attrs = 0;
        // Attributes form a chain through their own firstAttribute field: the element points to
        // its first attribute, and each attribute points to the next one. nextSibling plays no
        // part in this walk.
        for (const DomNode* a = node->firstAttribute; a != nullptr;
             a = a->firstAttribute, ++attrs) {
            out += (attrs == 0 ? "(" : ",") + std::string(a->nodeName) + "=" + a->nodeValue;
        }
        // The opening bracket came with the first attribute, so an element without attributes gets
        // no brackets: "a", not "a()".
        out += attrs > 0 ? ")" : "";
        EXPECT_EQ(node->attributeCount, attrs);
    }
    int children = 0;
    const DomNode* prev = nullptr;
    std::string inner;
    // prev trails c by one node. It is null at the first child, which must have no previous
    // sibling, and after the loop it is the last node seen, which lastChild must equal. With no
    // children both must be null.
    for (const DomNode* c = node->firstChild; c != nullptr; prev = c, c = c->nextSibling) {
        EXPECT_EQ(node, c->parent);
        EXPECT_EQ(prev, c->previousSibling);
        // Recurses once per nesting level, so this suits only shallow trees.
        inner += (children++ == 0 ? "" : ",") + Dump(c);
    }
    EXPECT_EQ(prev, node->lastChild);
    EXPECT_EQ(node->childCount, children);
    // The document contributes no name or braces: "<a/>" dumps as "a", and a document holding only
    // white space dumps as an empty string.
    if (node->nodeType == kDocumentNode) {
        return inner;
    }
    return children > 0 ? out + "{" + inner + "}" : out;
}

// Returns how many captured lines carry a numbered error and leaves the last of them in *last.
// When there is none, *last keeps its old value, so callers pass in an empty string.
int NumberedFailures(const LogCapture& capture, std::string* last) {
    int n = 0;
    for (const auto& line : capture.Lines()) {
        if (line.text.find("Xml Parser Failure, Error ") != std::string::npos) {
            ++n;
            *last = line.text;
        }
    }
    return n;
}

// The allocation count picks the node that fails. For "<a><b/>x</a>" with 3, the document, a and b
// are made and the text node "x" is refused; for "<a>t</a>" with 2, the document and a are made
// and "t" is refused.
struct ErrorCase {
    const char* xml;
    int error;
    int allocations;  // node allocations that succeed, -1 for all
};

TEST(DomParserTest, EveryMalformedInputLogsItsOneNumberedError) {
    const ErrorCase cases[] = {
        {"<a><!-- x </a>", 1, -1},
        {"<a><![CDATA[ x </a>", 2, -1},
        {"<?xml version=\"1.0\"", 3, -1},
        {"< a/>", 4, -1},
        {"<>", 4, -1},
        {"<a/>", 5, 1},
        {"<a \"x\">", 6, -1},
        {"<a b='1' =/>", 6, -1},
        {"<a b/>", 7, -1},
        {"<a b c='1'/>", 7, -1},
        {"<a b='1/>", 8, -1},
        {"<a b='", 8, -1},
        {"<a b=1/>", 9, -1},
        {"<a>", 10, -1},
        {"<a>x\\</a>", 10, -1},  // a backslash keeps the text open past '<'
        {"<a>t</a>", 11, 2},
        {"<a></ >", 12, -1},
        {"<a></a b>", 13, -1},
        {"<a></b>", 14, -1},
        {"<a/></a>", 14, -1},
        {"</#document>", 14, -1},
        {"x<a/>", 15, -1},
        {"<a><b/>x y", 16, -1},
        {"<a><b/>x</a>", 17, 3},
        {"<a><b/>tail", 20, -1},
        {"<a/>x", 20, -1},
        {"<a><b/>", 21, -1},
        {"<a><b></b>", 21, -1},
        {"<!DOCTYPE a><a/>", 23, -1},
        {"<a/>>", 23, -1},
        {"?><a/>", 23, -1},
        {"<a/>-->", 23, -1},
        {"<a/>]]>", 23, -1},
        {"'", 23, -1},
        {"=", 23, -1},
        {"/>", 23, -1},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.xml);
        // Made afresh for each case, and before Parse because the parsing happens in its
        // constructor; lines of an earlier case would spoil the count of one.
        LogCapture capture;
        Parse parse(c.xml, c.allocations);
        EXPECT_EQ(-1, parse.rc());
        // Even a refused input leaves its document node behind, which Parse then frees.
        ASSERT_NE(nullptr, parse.doc());
        std::string line;
        EXPECT_EQ(1, NumberedFailures(capture, &line));
        char expected[64];
        // Error 7 becomes "Error 007" followed by a line feed, so the whole number has to match up
        // to the end of its line. The text takes 31 bytes with its NUL, well within the 64.
        std::snprintf(expected, sizeof expected, "Xml Parser Failure, Error %03d\n", c.error);
        EXPECT_NE(std::string::npos, line.find(expected)) << line;
    }
}

TEST(DomParserTest, TextRunPastTheBufferEndIsError022) {
    // The byte at data[length] is not NUL: the run stops at `end`, not beyond.
    std::unique_ptr<char[]> text(new char[6]);
    // Copies exactly six bytes, which leaves out the literal's NUL. With a length of 5, "x" is the
    // last byte of the document and "y" lies at data[5], just outside it.
    std::memcpy(text.get(), "<a/>xy", 6);
    DomParser p;
    ASSERT_EQ(0, EmXmlParser::InitializeCParser(text.get(), 5, p));
    LogCapture capture;
    EXPECT_EQ(-1, EmXmlParser::ParseXmlData(p));
    EXPECT_TRUE(capture.Contains("Xml Parser Failure, Error 022"));
    MakeDomTree::FreeDomDocument(p.document);
}

TEST(DomParserTest, AllocationFailuresOutsideTheNumberedErrors) {
    {
        LogCapture capture;
        // With no allocation allowed, the document node itself fails, so there is no tree at all
        // and the destructor has nothing to free.
        Parse parse("<a/>", 0);
        EXPECT_EQ(-1, parse.rc());
        EXPECT_EQ(nullptr, parse.doc());
        EXPECT_TRUE(capture.Contains("CreateDocumentDomDocument failed"));
    }
    {
        // A lost attribute must not pass for a complete element.
        LogCapture capture;
        // The document and the element use up the two allocations; the third, for attribute b,
        // fails.
        Parse parse("<a b='1'/>", 2);
        EXPECT_EQ(-1, parse.rc());
        EXPECT_TRUE(capture.Contains("CreateAttributeDomDocument failed"));
    }
}

struct TreeCase {
    const char* xml;
    const char* tree;
};

TEST(DomParserTest, WellFormedInputsGiveTheirTrees) {
    // The rows fix some less obvious rules. White space alone makes no text node, and white space
    // after a child element is dropped from the text that follows, so " y " becomes "y ". CDATA
    // content is left out, and the text on either side of it stays two nodes. Entities are kept as
    // written. A repeated attribute keeps one entry with the last value.
    const TreeCase cases[] = {
        {"<a x='1' y=\"2\">t</a>", "a(x=1,y=2){\"t\"}"},
        {"<a>   <b/>  </a>", "a{b}"},
        {"<a> x <b/> y </a>", "a{\" x \",b,\"y \"}"},
        {"<?xml version=\"1.0\"?>\n<!-- c --><a/><!-- d -->\n", "a"},
        {"<a>hi<!--c--></a>", "a{\"hi\"}"},
        {"<a>hi<![CDATA[x<y]]>there</a>", "a{\"hi\",\"there\"}"},
        {"<a>x<?pi?>y</a>", "a{\"x\",\"y\"}"},
        {"<a b='&amp;'>&lt;&#38;</a>", "a(b=&amp;){\"&lt;&#38;\"}"},
        {"<a b='x\\'y'/>", "a(b=x\\'y)"},
        {"<a b='\\'/>", "a(b=\\)"},  // a backslash as the value's first byte escapes nothing
        {"<a x='1' x='2'/>", "a(x=2)"},
        {"<a x=''/>", "a(x=)"},
        {"<\xC3\xA4 \xC3\xB6='\xC3\xBC'>\xC3\x9F</\xC3\xA4>",
         "\xC3\xA4(\xC3\xB6=\xC3\xBC){\"\xC3\x9F\"}"},
        {"<a \t x \r\n= '1' ></ a >", "a(x=1)"},
        {"<r><a>x</a><b/></r>", "r{a{\"x\"},b}"},
        {"<a><b/>t<c/></a>", "a{b,\"t\",c}"},
        {"<a>1 > 0</a>", "a{\"1 > 0\"}"},
        {"<a/b/>", "a/b"},
        {"<a /x='1' ?y='2' -z='3'/>", "a(/x=1,?y=2,-z=3)"},
        {"<s:Envelope xmlns:s=\"urn:x\"><s:Body/></s:Envelope>",
         "s:Envelope(xmlns:s=urn:x){s:Body}"},
        {"  \n", ""},
        {"<!-- only -->", ""},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.xml);
        LogCapture capture;
        Parse parse(c.xml);
        // Fatal, so that a partial tree is not dumped; it also ends the remaining rows.
        ASSERT_EQ(0, parse.rc());
        EXPECT_EQ(c.tree, Dump(parse.doc()));
        // A successful parse logs nothing, not even for skipped comments or processing
        // instructions.
        EXPECT_TRUE(capture.Lines().empty());
    }
}

struct Token {
    int code;
    std::string lexeme;
};

// Collects tokens up to and including the end token, whose lexeme may hold an unfinished run: "ab"
// gives a single end token with "ab". Lexemes are copied out, because the buffer they point into
// dies with this call.
std::vector<Token> Tokenize(const std::string& text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    DomParser p;
    EXPECT_EQ(0, EmXmlParser::InitializeCParser(buf.data(), static_cast<int>(text.size()), p));
    std::vector<Token> out;
    // Caps the loop, so a tokenizer that stops advancing gives a wrong token count instead of a
    // hang. The longest row below has 11 tokens, far under 64.
    for (int guard = 0; guard < 64; ++guard) {
        int code = EmXmlParser::NextToken(p);
        out.push_back({code, std::string(p.tokenStart, p.tokenLength)});
        if (code == kTokenEnd) {
            break;
        }
    }
    return out;
}

TEST(DomParserTest, TokenizerCodesAndLengths) {
    struct Case {
        const char* text;
        std::vector<Token> tokens;
    };
    // A name run is broken only by a complete closing token: "a/b?c-d]e" stays whole, while
    // "x-->y" splits into three tokens. The vertical tab counts as part of a name, not as white
    // space.
    const Case cases[] = {
        {"<a b=\"c\">",
         {{9, "<"},
          {8, "a"},
          {13, " "},
          {8, "b"},
          {7, "="},
          {6, "\""},
          {8, "c"},
          {6, "\""},
          {11, ">"},
          {-1, ""}}},
        {"</x/><?p?>",
         {{10, "</"}, {8, "x"}, {12, "/>"}, {1, "<?"}, {8, "p"}, {2, "?>"}, {-1, ""}}},
        {"<!-- \t\r\n\f--><![CDATA[]]>'",
         {{3, "<!--"}, {13, " "}, {4, "-->"}, {14, "<![CDATA["}, {15, "]]>"}, {5, "'"}, {-1, ""}}},
        // "<!" + other leaves only "<" consumed, with an empty token.
        {"<!DOCTYPE", {{0, ""}, {-1, "!DOCTYPE"}}},
        // Runs that begin with a token character keep their full length.
        {"/x ?y -z ]w !v [u",
         {{8, "/x"},
          {13, " "},
          {8, "?y"},
          {13, " "},
          {8, "-z"},
          {13, " "},
          {8, "]w"},
          {13, " "},
          {8, "!v"},
          {13, " "},
          {-1, "[u"}}},
        {"a/b?c-d]e'", {{8, "a/b?c-d]e"}, {5, "'"}, {-1, ""}}},
        {"x-->y]]>z/>w?>",
         {{8, "x"},
          {4, "-->"},
          {8, "y"},
          {15, "]]>"},
          {8, "z"},
          {12, "/>"},
          {8, "w"},
          {2, "?>"},
          {-1, ""}}},
        {"\va<", {{8, "\va"}, {9, "<"}, {-1, ""}}},
        {"ab", {{-1, "ab"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Token> got = Tokenize(c.text);
        // Fatal, because the loop below indexes both lists by the same position.
        ASSERT_EQ(c.tokens.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.tokens[i].code, got[i].code);
            // A run of white space is one token that reports a length of 1. In the comment row,
            // five different white space bytes are consumed but the lexeme is only the first, a
            // space, and the next token is already "-->".
            if (got[i].code == kTokenWhiteSpace) {
                EXPECT_EQ(1, static_cast<int>(got[i].lexeme.size()));
            }
            EXPECT_EQ(c.tokens[i].lexeme, got[i].lexeme);
        }
    }
}

TEST(DomParserTest, RawTextUpToADelimiter) {
    struct Case {
        const char* text;
        char delimiter;
        int code;
        const char* raw;  // null: no token start
    };
    // The raw scan reports the full run, so " \t" comes back with both bytes, unlike the one-byte
    // white space of NextToken. A backslash hides the delimiter after it, as in x\'y, except when
    // it is the first byte of the run. An empty run before the delimiter gives code 0.
    const Case cases[] = {
        {"abc'x", '\'', 8, "abc"},    {"'", '\'', 0, ""},     {" \t'", '\'', 13, " \t"},
        {"x\\'y'", '\'', 8, "x\\'y"}, {"\\'", '\'', 8, "\\"}, {"a b<", '<', 8, "a b"},
        {"", '<', -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text(c.text);
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        DomParser p;
        // The scan range is set by hand because InitializeCParser refuses a length of 0, which the
        // empty row needs. Here end lies one past the NUL.
        p.cursor = p.buffer = buf.data();
        p.end = buf.data() + buf.size();
        EXPECT_EQ(c.code, EmXmlParser::NextToken2(c.delimiter, p));
        if (c.raw == nullptr) {
            EXPECT_EQ(nullptr, p.tokenStart);
            continue;
        }
        EXPECT_EQ(c.raw, std::string(p.tokenStart, p.tokenLength));
        // The cursor stops on the delimiter and does not consume it, so the next read begins
        // there.
        EXPECT_EQ(c.delimiter, *p.cursor);
    }
    // No delimiter: the scan stops at `end` and leaves the cursor there.
    char buf[] = "abc";
    DomParser p;
    ASSERT_EQ(0, EmXmlParser::InitializeCParser(buf, 3, p));
    EXPECT_EQ(-1, EmXmlParser::NextToken2('<', p));
    EXPECT_EQ(p.end, p.cursor);
}

TEST(DomParserTest, NeverReadsPastEndWithoutATerminatingNul) {
    // Each buffer is allocated to its exact size and its last byte (at
    // data[length]) is not NUL; the sanitizer catches any read beyond it.
    const char* texts[] = {"<a",        "<![CDATA", "<a b='xy", "<!-", "<a/",  "<a>xy",
                           "<a><b/>xy", "<?x",      "<!--x-",   "</",  "<a b", "x"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        // One byte more than the text: for "<a" the buffer is "<az" with a length of 2, so the "z"
        // is not part of the document.
        size_t n = std::strlen(t) + 1;
        std::unique_ptr<char[]> buf(new char[n]);
        std::memcpy(buf.get(), t, n - 1);
        buf[n - 1] = 'z';
        DomParser p;
        LogCapture capture;
        ASSERT_EQ(0, EmXmlParser::InitializeCParser(buf.get(), static_cast<int>(n - 1), p));
        // Each text breaks off in the middle of something, so failure is the right result here;
        // the main check is that the sanitizer stays silent.
        EXPECT_EQ(-1, EmXmlParser::ParseXmlData(p));
        MakeDomTree::FreeDomDocument(p.document);
    }
}

// A document built through the node operations.
class DomTreeTest : public ::testing::Test {
  protected:
    // Each test starts from a document with the single element r. Creating a document reports
    // success as 1, whereas InitializeCParser reports it as 0.
    void SetUp() override {
        ASSERT_EQ(1, MakeDomTree::CreateDocumentDomDocument(parser_, doc_));
        root_ = Element("r");
        ASSERT_NE(nullptr, MakeDomTree::InsertBeforeDomNode(doc_, root_, nullptr));
    }
    // Nodes that a test leaves detached from the document are freed by that test itself.
    void TearDown() override { MakeDomTree::FreeDomDocument(doc_); }
    // The name is handed over as a writable pointer into names_. A vector would move its strings
    // when it grows, and short strings keep their characters inside the object, so earlier
    // pointers would dangle.
    DomNode* Element(const char* name) {
        names_.emplace_back(name);
        return MakeDomTree::CreateElementDomDocument(doc_, &names_.back()[0]);
    }
    // A null reference node means append, so children appear in the order they are added.
    DomNode* Child(DomNode* parent, const char* name) {
        return MakeDomTree::InsertBeforeDomNode(parent, Element(name), nullptr);
    }

    DomParser parser_;
    DomNode* doc_ = nullptr;
    DomNode* root_ = nullptr;
    std::deque<std::string> names_;  // stable addresses for the node names
};

// Starts from r{b,d}; a goes before b and c before d, which gives a,b,c,d. The later calls move
// attached nodes, first to another parent and then within the same one.
TEST_F(DomTreeTest, InsertBeforePlacesAndMovesNodes) {
    DomNode* b = Child(root_, "b");
    DomNode* d = Child(root_, "d");
    DomNode* a = Element("a");
    DomNode* c = Element("c");
    EXPECT_EQ(a, MakeDomTree::InsertBeforeDomNode(root_, a, b));
    EXPECT_EQ(c, MakeDomTree::InsertBeforeDomNode(root_, c, d));
    EXPECT_EQ("r{a,b,c,d}", Dump(doc_));
    // Moving a node takes it out of its old place first.
    EXPECT_EQ(a, MakeDomTree::InsertBeforeDomNode(c, a, nullptr));
    EXPECT_EQ("r{b,c{a},d}", Dump(doc_));
    EXPECT_EQ(d, MakeDomTree::InsertBeforeDomNode(root_, d, b));
    EXPECT_EQ("r{d,b,c{a}}", Dump(doc_));
}

TEST_F(DomTreeTest, RefusedInsertionsChangeNothing) {
    DomNode* b = Child(root_, "b");
    DomNode* c = Child(b, "c");
    DomNode* loose = Element("x");
    DomParser otherParser;
    DomNode* other = nullptr;
    ASSERT_EQ(1, MakeDomTree::CreateDocumentDomDocument(otherParser, other));
    char name[] = "o";
    DomNode* foreign = MakeDomTree::CreateElementDomDocument(other, name);
    DomNode* attr = MakeDomTree::CreateAttributeDomDocument(doc_, "at");
    // Taken after all the extra nodes are made, so creating them is not mistaken for a change to
    // the tree.
    const std::string before = Dump(doc_);
    struct Case {
        const char* what;
        DomNode* parent;
        DomNode* child;
        DomNode* ref;
    };
    // Accepting root_ under its own descendant c, or b under itself, would close a loop in the
    // tree, and walks such as Dump would not end. In the second row c is a child of b, not of
    // root_, so it cannot mark a place there.
    const Case cases[] = {
        {"other owner", root_, foreign, nullptr},       {"ref not a child", root_, loose, c},
        {"ref is the new child", root_, b, b},          {"into itself", b, b, nullptr},
        {"into its own descendant", c, root_, nullptr}, {"document as child", b, doc_, nullptr},
        {"attribute as child", b, attr, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(nullptr, MakeDomTree::InsertBeforeDomNode(k.parent, k.child, k.ref));
        // Dump also checks parents, siblings and counts again, so a half-done insertion shows even
        // if the names still match.
        EXPECT_EQ(before, Dump(doc_));
    }
    // A refused insertion does not take the node over, so the test still has to free these. The
    // foreign element goes while its owner document still exists.
    MakeDomTree::FreeDomNode(loose);
    MakeDomTree::FreeDomNode(attr);
    MakeDomTree::FreeDomNode(foreign);
    MakeDomTree::FreeDomDocument(other);
}

TEST_F(DomTreeTest, RemovedNodeCanBeRemovedOnceAndInsertedElsewhere) {
    DomNode* a = Child(root_, "a");
    DomNode* b = Child(root_, "b");
    DomNode* c = Child(root_, "c");
    // The child comes first and the parent second. Here a is only a sibling of b, so nothing is
    // removed.
    EXPECT_EQ(nullptr, MakeDomTree::RemoveChildDomNode(a, b));
    EXPECT_EQ(b, MakeDomTree::RemoveChildDomNode(b, root_));
    EXPECT_EQ("r{a,c}", Dump(doc_));
    // A second removal must not unlink it from the list again.
    EXPECT_EQ(nullptr, MakeDomTree::RemoveChildDomNode(b, root_));
    EXPECT_EQ("r{a,c}", Dump(doc_));
    EXPECT_EQ(b, MakeDomTree::InsertBeforeDomNode(c, b, nullptr));
    EXPECT_EQ("r{a,c{b}}", Dump(doc_));
    EXPECT_EQ(a, MakeDomTree::RemoveChildDomNode(a, root_));
    EXPECT_EQ(c, MakeDomTree::RemoveChildDomNode(c, root_));
    EXPECT_EQ("r", Dump(doc_));
    // Both nodes are detached by now, so freeing the document would not reach them. a has no
    // children and needs only the single-node call; c still holds b and needs the recursive one.
    MakeDomTree::FreeDomNode(a);
    MakeDomTree::FreeDomNodeRecursively(c);
}

TEST_F(DomTreeTest, SetAttributeReplacesOrAppends) {
    EXPECT_EQ(kDomOk, MakeDomTree::SetAttributeDomElement(root_, "x", "1"));
    EXPECT_EQ(kDomOk, MakeDomTree::SetAttributeDomElement(root_, "y", "2"));
    EXPECT_EQ(kDomOk, MakeDomTree::SetAttributeDomElement(root_, "x", "3"));
    // The new value of x takes the place of the old one, so x stays ahead of y and the count stays
    // 2.
    EXPECT_EQ("r(x=3,y=2)", Dump(doc_));
    EXPECT_EQ(2, root_->attributeCount);
}

TEST_F(DomTreeTest, FreeingASubtreeDetachesIt) {
    DomNode* a = Child(root_, "a");
    // Builds a{b{c}} and then d beside it. a is the first child, so freeing it must make d the
    // root's first child with no previous sibling, which Dump checks.
    Child(Child(a, "b"), "c");
    Child(root_, "d");
    char text[] = "t";
    MakeDomTree::InsertBeforeDomNode(a, MakeDomTree::CreateTextNodeDomDocument(doc_, text),
                                     nullptr);
    MakeDomTree::FreeDomNodeRecursively(a);
    EXPECT_EQ("r{d}", Dump(doc_));
}

TEST_F(DomTreeTest, ElementsByTagNameInDocumentOrder) {
    Child(root_, "a");
    DomNode* b = Child(root_, "b");
    DomNode* inner = Child(b, "a");
    char text[] = "t";
    MakeDomTree::InsertBeforeDomNode(root_, MakeDomTree::CreateTextNodeDomDocument(doc_, text),
                                     nullptr);
    MakeDomTree::SetAttributeDomElement(inner, "x", "1");
    // Each child of the list is an entry whose firstChild refers to the element found; the element
    // itself stays linked in its own tree.
    auto listed = [](DomNode* list) {
        std::string out;
        for (DomNode* e = list->firstChild; e != nullptr; e = e->nextSibling) {
            EXPECT_EQ(kNodeListEntry, e->nodeType);
            out += std::string(out.empty() ? "" : ",") + e->firstChild->nodeName;
        }
        // Counts commas plus one, so "r,a,b,a,#text" means 5 entries. An empty list would come out
        // as 1, which is why the rows without matches check childCount directly.
        EXPECT_EQ(list->childCount, static_cast<int>(std::count(out.begin(), out.end(), ',') + 1));
        return out;
    };
    struct Case {
        DomNode* from;
        const char* tag;
        const char* found;  // null: no list
    };
    // The tree is r{a,b{a},"t"}. The starting node is not part of its own result, and a tag that
    // merely begins with "*" matches everything, text nodes included. No match gives an empty
    // list, but a start node without children, like inner, gives no list.
    const Case cases[] = {
        {doc_, "a", "a,a"}, {doc_, "*", "r,a,b,a,#text"}, {root_, "*any", "a,b,a,#text"},
        {b, "a", "a"},      {doc_, "none", ""},           {inner, "a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        DomNode* list = MakeDomTree::GetElementsByTagNameDomDocument(c.from, c.tag);
        if (c.found == nullptr) {
            EXPECT_EQ(nullptr, list);
            continue;
        }
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(kNodeListEntry, list->nodeType);
        if (*c.found != '\0') {
            EXPECT_EQ(c.found, listed(list));
        } else {
            EXPECT_EQ(0, list->childCount);
        }
        // Releases the list alone; the rows after it search the same tree again.
        MakeDomTree::FreeNodeList(list);
    }
    // Out of memory part-way: the entries made so far are released.
    for (const char* tag : {"a", "*"}) {
        SCOPED_TRACE(tag);
        LogCapture capture;
        // The list for "a" needs a head and two entries, one node more than the two allowed, so it
        // fails after some nodes have been made.
        MakeDomTree::FailAllocationsAfter(2);
        EXPECT_EQ(nullptr, MakeDomTree::GetElementsByTagNameDomDocument(doc_, tag));
        MakeDomTree::FailAllocationsAfter(-1);
        EXPECT_TRUE(capture.Contains("Failed InsertBeforeDomNode!"));
        // The second message belongs to the search by name; the wildcard search must not log it.
        EXPECT_EQ(*tag == 'a', capture.Contains("GetElementsByTagNameDomElement : Failed"));
    }
}

TEST_F(DomTreeTest, InvalidArgumentsAreLoggedAndRefused) {
    struct Case {
        const char* what;
        const char* message;
        std::function<bool()> call;  // true when the result is the refusal
    };
    char name[] = "n";
    DomParser p;
    // The calls are stored as lambdas and run only inside the loop, where a capture is active.
    // Functions that return nothing just yield true, so for them the log message is the evidence.
    const Case cases[] = {
        {"init null", "Invalid inputs",
         [&] { return EmXmlParser::InitializeCParser(nullptr, 1, p) == -1; }},
        {"init empty", "Invalid inputs",
         [&] { return EmXmlParser::InitializeCParser(name, 0, p) == -1; }},
        {"element", "Invalid inputs",
         [&] { return MakeDomTree::CreateElementDomDocument(nullptr, name) == nullptr; }},
        {"text", "Invalid inputs",
         [&] { return MakeDomTree::CreateTextNodeDomDocument(doc_, nullptr) == nullptr; }},
        {"attribute", "Invalid inputs",
         [&] { return MakeDomTree::CreateAttributeDomDocument(doc_, nullptr) == nullptr; }},
        {"set attribute", "Invalid inputs",
         [&] {
             return MakeDomTree::SetAttributeDomElement(nullptr, "x", "1") == kDomInvalidInput;
         }},
        {"set attribute on document", "Invalid inputs",
         [&] { return MakeDomTree::SetAttributeDomElement(doc_, "x", "1") == kDomInvalidInput; }},
        {"insert", "Invalid inputs",
         [&] { return MakeDomTree::InsertBeforeDomNode(nullptr, root_, nullptr) == nullptr; }},
        {"remove", "Invalid input values",
         [&] { return MakeDomTree::RemoveChildDomNode(root_, nullptr) == nullptr; }},
        {"first child", "Invalid inputs",
         [&] { return MakeDomTree::GetFirstChildDomDocument(nullptr) == nullptr; }},
        {"by tag", "Invalid inputs",
         [&] { return MakeDomTree::GetElementsByTagNameDomDocument(nullptr, "a") == nullptr; }},
        {"free", "Invalid inputs",
         [&] {
             MakeDomTree::FreeDomNode(nullptr);
             return true;
         }},
        {"free recursively", "Invalid input",
         [&] {
             MakeDomTree::FreeDomNodeRecursively(nullptr);
             return true;
         }},
        {"free ownerless node", "Owner document is NULL",
         [&] {
             MakeDomTree::FreeDomNodeRecursively(MakeDomTree::AllocateANode(&p));
             return true;
         }},
        {"free node without parser", "DomParser is NULL",
         [&] {
             DomNode* e = MakeDomTree::CreateElementDomDocument(doc_, name);
             e->parser = nullptr;
             MakeDomTree::FreeDomNodeRecursively(e);
             return true;
         }},
        {"free document null", "Invalid input",
         [&] {
             MakeDomTree::FreeDomDocument(nullptr);
             return true;
         }},
        {"free document of element", "Not DOCUMENT Type",
         [&] {
             MakeDomTree::FreeDomDocument(root_);
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        EXPECT_TRUE(c.call());
        EXPECT_TRUE(capture.Contains(c.message));
    }
    EXPECT_EQ(kDomInvalidInput, MakeDomTree::ClearDomNode(nullptr));
    // The refused calls, among them freeing root_ as if it were a document, must have left the
    // tree as it was.
    EXPECT_EQ("r", Dump(doc_));
}

// `count` attributes in one start tag, named a0, a1, ... or all `same`.
std::string ElementWithAttributes(int count, const char* same = nullptr) {
    std::string xml = "<e";
    for (int i = 0; i < count; ++i) {
        // The value is the index even when the names repeat: two attributes give a0='0' a1='1', or
        // x='0' x='1' with a fixed name. The last value written thus shows which repeat won.
        xml += " " + (same != nullptr ? std::string(same) : "a" + std::to_string(i)) + "='" +
               std::to_string(i) + "'";
    }
    return xml + "/>";
}

TEST(DomParserTest, AttributesPerElementAreBounded) {
    constexpr int kMax = EmXmlParser::kMaxAttributesPerElement;
    {
        // Exactly the limit is still accepted; one more, below, is not.
        Parse parse(ElementWithAttributes(kMax));
        ASSERT_EQ(0, parse.rc());
        EXPECT_EQ(kMax, parse.doc()->firstChild->attributeCount);
    }
    // A repeated name counts each time it is written.
    for (const char* same : {static_cast<const char*>(nullptr), "x"}) {
        SCOPED_TRACE(same != nullptr ? same : "distinct");
        LogCapture capture;
        // With the same name throughout, the element would end up with a single attribute, yet the
        // tag is refused, because the limit applies to attributes as written.
        Parse parse(ElementWithAttributes(kMax + 1, same));
        EXPECT_EQ(-1, parse.rc());
        std::string line;
        EXPECT_EQ(1, NumberedFailures(capture, &line));
        EXPECT_NE(std::string::npos, line.find("Xml Parser Failure, Error 024")) << line;
    }
    // The bound is per element.
    std::string many = "<r>";
    for (int i = 0; i < 4; ++i) {
        many += ElementWithAttributes(kMax);
    }
    Parse parse(many + "</r>");
    EXPECT_EQ(0, parse.rc());
}

// The repeat check costs a bounded number of name comparisons per
// attribute, where walking the list cost n(n-1)/2 per tag.
TEST(DomParserTest, AttributeHandlingIsLinear) {
    constexpr int kMax = EmXmlParser::kMaxAttributesPerElement;
    constexpr int kElements = 500;
    std::string xml = "<r>";
    for (int i = 0; i < kElements; ++i) {
        xml += ElementWithAttributes(kMax);
    }
    // The last element repeats "x" up to the limit, the case in which each attribute after the
    // first must find an earlier one.
    xml += ElementWithAttributes(kMax, "x") + "</r>";
    // Discards what earlier parses counted; taking the counter also empties it, so each later
    // reading covers only the work since the one before.
    EmXmlParser::TakeAttributeComparisons();
    {
        Parse parse(xml);
        ASSERT_EQ(0, parse.rc());
        const DomNode* last = parse.doc()->firstChild->lastChild;
        EXPECT_EQ(1, last->attributeCount);
        EXPECT_STREQ(std::to_string(kMax - 1).c_str(), last->firstAttribute->nodeValue);
    }
    const std::size_t attributes = static_cast<std::size_t>(kElements + 1) * kMax;
    const std::size_t comparisons = EmXmlParser::TakeAttributeComparisons();
    // Each repeat of "x" is at least one comparison. The index compares
    // names directly while it holds only a few of them, so a tag costs a
    // few comparisons per attribute; walking the list cost (n-1)/2 each.
    constexpr std::size_t kPerAttribute = 8;
    EXPECT_GE(comparisons, static_cast<std::size_t>(kMax - 1));
    EXPECT_LE(comparisons, kPerAttribute * attributes);
    // Walking the list costs about (kMax - 1) / 2 comparisons per attribute. This demands more
    // than 8 * 4 = 32 there, that is kMax of at least 67, so a return to walking would break the
    // limit above by a clear margin.
    static_assert(kPerAttribute * 4 < (kMax - 1) / 2, "the bound tells the two apart");

    // The flood of the field report, 6,500 attributes in one tag, stops at
    // the bound.
    LogCapture capture;
    Parse refused(ElementWithAttributes(6500));
    EXPECT_EQ(-1, refused.rc());
    // The counter was emptied above, so this covers the refused tag alone: no more than one full
    // tag's worth, however many attributes follow.
    EXPECT_LE(EmXmlParser::TakeAttributeComparisons(), kPerAttribute * kMax);
}

TEST(DomParserTest, OpenElementsAtTheEndWhenAllowed) {
    struct Case {
        const char* xml;
        int rc;
        int open;
    };
    // The count is of elements still open at the end: in the third row c is closed, while a and b
    // are not, so 2. With the default mode "<a><b/>" is error 21; here it is a result of its own.
    // "<a>" with nothing after it fails even so.
    const Case cases[] = {
        {"<a><b/>", kParsedOpen, 1},
        {"<a><b><c/></b>\n ", kParsedOpen, 1},
        {"<a><b><c>t</c><!-- x -->", kParsedOpen, 2},
        {"<a/>", kParsedWhole, 0},
        // Ends inside markup or text: still failures.
        {"<a><b", kParseFailed, 0},
        {"<a><b/>tail", kParseFailed, 0},
        {"<a>", kParseFailed, 0},
        {"<a></", kParseFailed, 0},
        {"<a><!-- x", kParseFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        LogCapture capture;
        // The copy includes the NUL, and the length given to the parser leaves it out again.
        std::vector<char> text(c.xml, c.xml + std::strlen(c.xml) + 1);
        DomParser p;
        ASSERT_EQ(
            0, EmXmlParser::InitializeCParser(text.data(), static_cast<int>(text.size() - 1), p));
        EXPECT_EQ(c.rc, EmXmlParser::ParseXmlData(p, kOpenElementsAllowed));
        std::string line;
        EXPECT_EQ(c.rc == kParseFailed ? 1 : 0, NumberedFailures(capture, &line));
        // The depth is compared only for open results; the zeros in the other rows are not
        // checked.
        if (c.rc == kParsedOpen) {
            EXPECT_EQ(c.open, p.depth);
        }
        MakeDomTree::FreeDomDocument(p.document);
    }
}

// Runs `body` on a thread whose stack is far too small for one frame per
// nesting level, so any recursion over the depth would crash.
void OnSmallStack(const std::function<void()>& body) {
    boost::thread::attributes attrs;
    // 262,144 bytes for 100,000 levels is under 3 bytes per level, less than a single return
    // address. boost::thread is used because std::thread has no way to set the stack size.
    attrs.set_stack_size(256 * 1024);
    boost::thread t(attrs, body);
    // Waiting here keeps the variables that the body captured by reference alive until it has
    // finished.
    t.join();
}

TEST(DomParserTest, HundredThousandLevelsParseSearchAndFreeWithoutRecursion) {
    constexpr int kDepth = 100000;
    std::string xml;
    for (int i = 0; i < kDepth; ++i) {
        xml += "<a>";
    }
    xml += "x";
    for (int i = 0; i < kDepth; ++i) {
        xml += "</a>";
    }
    // Parse is built and destroyed inside the body, so parsing, searching and freeing all happen
    // on the small stack. Dump is left out because it recurses.
    OnSmallStack([&] {
        Parse parse(xml);
        ASSERT_EQ(0, parse.rc());
        DomNode* list = MakeDomTree::GetElementsByTagNameDomDocument(parse.doc(), "a");
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(kDepth, list->childCount);
        // The list is in document order, so its last entry refers to the innermost a, the one that
        // holds the text.
        DomNode* deepest = list->lastChild->firstChild;
        ASSERT_NE(nullptr, deepest->firstChild);
        EXPECT_STREQ("x", deepest->firstChild->nodeValue);
        MakeDomTree::FreeNodeList(list);
    });
}

}  // namespace
