// test-labels: threaded
#include "utils/XmlParser.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

using namespace vrx_upnp::utils;
using vrx_test::LogCapture;

namespace {

// The four cursor moves that RunSteps can make. The first three give a result code and may hand
// out a record; kBack gives neither.
enum Move { kFirst, kChild, kNext, kBack };

// One row of a scripted walk: the move to make and what must hold right after it. The cursor lives
// in the parser, so a row's expectations depend on the rows before it.
struct Step {
    Move move;
    int result;           // for kBack: unused
    const char* name;     // record's name, null when no record
    const char* value;    // record's value
    const char* current;  // name of the current node afterwards, null for none
};

// Reads the cursor straight from the parser and gives null when it is off the tree. The pointer
// refers to the name held by the tree, so it must not be used once the tree is freed.
const char* CurrentName(const XmlParser& p) {
    return p.current != nullptr ? p.current->nodeName : nullptr;
}

// Plays the rows in order on one parser without resetting it, so a row starts where the last one
// left the cursor. A failed ASSERT in here ends only this function; the calling test carries on
// with its next statement.
void RunSteps(XmlParser& p, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        // Starts as null in each row, so a record left over from an earlier row cannot hide a move
        // that hands out nothing.
        NodeXml* node = nullptr;
        int rc = 0;
        switch (s.move) {
            case kFirst:
                rc = XmlParserGetFirstNode(p, node);
                break;
            case kChild:
                rc = XmlParserGetChildNode(p, node);
                break;
            case kNext:
                rc = XmlParserGetNextNode(p, node);
                break;
            case kBack:
                XmlParserStepBackToParentNode(p);
                // Stepping back returns nothing, so the expected value is copied to let the shared
                // check below pass. Such a row is really judged by its current field.
                rc = s.result;
                break;
        }
        EXPECT_EQ(s.result, rc);
        if (s.name == nullptr) {
            EXPECT_EQ(nullptr, node);
        } else {
            // Must be an ASSERT, since the next two lines dereference the record.
            ASSERT_NE(nullptr, node);
            EXPECT_EQ(s.name, node->name);
            EXPECT_EQ(s.value, node->value);
        }
        // The record belongs to the caller, so it is released in every row that gets this far. For
        // rows without a record this passes null, which the function accepts.
        XmlParserFreeNode(node);
        if (s.current == nullptr) {
            EXPECT_EQ(nullptr, p.current);
        } else {
            ASSERT_NE(nullptr, p.current);
            EXPECT_STREQ(s.current, CurrentName(p));
        }
    }
}

// A move that finds nothing returns 0 and takes the cursor off the tree, yet the parser still
// knows the parent: after a's child move fails, stepping back lands on a, and kNext then reaches
// b.
TEST(XmlParserTest, CursorWalksElementsLevelByLevel) {
    XmlParser p;
    ASSERT_EQ(1, XmlParserGetDomMA("<root><a>x</a><b/></root>", p));
    RunSteps(p, {
                    {kFirst, 1, "root", "", "root"},
                    {kChild, 1, "a", "x", "a"},
                    {kChild, 0, nullptr, nullptr, nullptr},  // a's child is text
                    {kBack, 0, nullptr, nullptr, "a"},
                    {kNext, 1, "b", "", "b"},
                    {kNext, 0, nullptr, nullptr, nullptr},
                    {kBack, 0, nullptr, nullptr, "root"},
                    {kNext, 0, nullptr, nullptr, nullptr},
                    {kFirst, 1, "root", "", "root"},  // starts over at any time
                });
    XmlParserDestroy(p);
    // A destroyed parser can still be asked for nodes; it answers 0 and gives no record.
    EXPECT_EQ(nullptr, p.document);
    NodeXml* node = nullptr;
    EXPECT_EQ(0, XmlParserGetFirstNode(p, node));
    EXPECT_EQ(nullptr, node);
}

TEST(XmlParserTest, TextSiblingEndsTheLevel) {
    // Mixed content: moving on from b meets the text "t", which ends the
    // level like a missing sibling; c is not reached.
    XmlParser p;
    ASSERT_EQ(1, XmlParserGetDomMA("<a><b/>t<c/></a>", p));
    // The second kNext repeats a failed move on purpose. It must not climb any further, so a
    // single kBack still lands on a.
    RunSteps(p, {
                    {kFirst, 1, "a", "", "a"},
                    {kChild, 1, "b", "", "b"},
                    {kNext, 0, nullptr, nullptr, nullptr},
                    {kNext, 0, nullptr, nullptr, nullptr},
                    {kBack, 0, nullptr, nullptr, "a"},
                });
    // A text first child hides later element children in the same way.
    ASSERT_EQ(1, XmlParserGetDomMA("<a>t<b/></a>", p));
    // The record for a carries the leading text "t" as its value even though kChild finds no
    // element.
    RunSteps(p, {{kFirst, 1, "a", "t", "a"}, {kChild, 0, nullptr, nullptr, nullptr}});
    XmlParserDestroy(p);
}

TEST(XmlParserTest, RecordsHoldTrimmedNamesAndAttributesAndRawText) {
    XmlParser p;
    // The vertical tabs sit next to the names and must be trimmed off with the blanks around
    // attribute values: ' 1 ' becomes "1" and a lone tab becomes an empty string. The element text
    // " x " keeps its blanks.
    ASSERT_EQ(1, XmlParserGetDomMA("<a\v x\v=' 1 ' y=\"\t\"> x </a\v>", p));
    NodeXml* node = nullptr;
    ASSERT_EQ(1, XmlParserGetFirstNode(p, node));
    EXPECT_EQ("a", node->name);
    // Attributes are one flat list in which names and values alternate, so two attributes make
    // four strings.
    EXPECT_EQ((std::vector<std::string>{"x", "1", "y", ""}), node->attributes);
    EXPECT_EQ(" x ", node->value);
    XmlParserDestroy(p);
    // Records are copies: they outlive the parser.
    EXPECT_EQ(" x ", node->value);
    XmlParserFreeNode(node);
    XmlParserFreeNode(nullptr);
}

TEST(XmlParserTest, AttributeLookUps) {
    XmlParser p;
    ASSERT_EQ(1, XmlParserGetDomMA("<s:Envelope xmlns:s='urn:s' s:encodingStyle='enc' "
                                   "xmlnsx='second' Name='N'/>",
                                   p));
    NodeXml* node = nullptr;
    ASSERT_EQ(1, XmlParserGetFirstNode(p, node));
    // The look-ups below need only the record, so the parser can go first.
    XmlParserDestroy(p);
    enum Fn { kExact, kPrefixValue, kPrefixName };
    struct Case {
        Fn fn;
        const char* query;
        int result;
        const char* out;
    };
    // kExact wants the whole name and gives the value. The prefix forms take the first attribute
    // whose name starts with the query: "xml" finds xmlns:s before xmlnsx, so it gives "urn:s".
    // Case matters ("name" misses Name), values are not searched ("urn" misses), and an empty
    // prefix matches the first attribute.
    const Case cases[] = {
        {kPrefixValue, "xml", 1, "urn:s"},
        {kExact, "xml", 0, ""},
        {kExact, "xmlnsx", 1, "second"},
        {kPrefixName, "xmlns:", 1, "xmlns:s"},
        {kPrefixName, "xmlnsx", 1, "xmlnsx"},
        {kPrefixValue, "s:enc", 1, "enc"},
        {kExact, "name", 0, ""},
        {kPrefixValue, "N", 1, "N"},
        {kPrefixValue, "urn", 0, ""},
        {kPrefixName, "", 1, "xmlns:s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Fresh for each case, so a miss must show as an empty string and not as the previous
        // answer.
        std::string out;
        int rc = c.fn == kExact         ? XmlGetAttributeChar(node, c.query, out)
                 : c.fn == kPrefixValue ? XmlGetAttribute(node, c.query, out)
                                        : XmlGetAttributeName(node, c.query, out);
        EXPECT_EQ(c.result, rc);
        EXPECT_EQ(c.out, out);
    }
    std::vector<std::string> all;
    EXPECT_EQ(1, XmlGetAllNodeAttributes(node, all));
    // Four attributes, each giving a name and a value.
    EXPECT_EQ(8u, all.size());
    XmlParserFreeNode(node);

    std::string out;
    EXPECT_EQ(0, XmlGetAttributeChar(nullptr, "x", out));
    EXPECT_EQ(0, XmlGetAttribute(nullptr, "x", out));
    EXPECT_EQ(0, XmlGetAttributeName(nullptr, "x", out));
    EXPECT_EQ(0, XmlGetAllNodeAttributes(nullptr, all));
}

TEST(XmlParserTest, ChildCountAndFirstChildType) {
    XmlParser p;
    ASSERT_EQ(1, XmlParserGetDomMA("<r><a>x</a><b/></r>", p));
    int count = -1;
    int type = -1;
    // Parsing alone does not place the cursor. Until the first node is fetched there is no current
    // node, and both queries return 0.
    EXPECT_EQ(0, XmlGetCurrentNodeChildCount(p, count));
    EXPECT_EQ(0, XmlGetCurNodeFirstChildType(p, type));
    NodeXml* node = nullptr;
    // Only the cursor move matters here. The queries read the parser, so the record can be freed
    // at once.
    XmlParserGetFirstNode(p, node);
    XmlParserFreeNode(node);
    EXPECT_EQ(1, XmlGetCurrentNodeChildCount(p, count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(1, XmlGetCurNodeFirstChildType(p, type));
    EXPECT_EQ(kElementNode, type);
    XmlParserGetChildNode(p, node);
    XmlParserFreeNode(node);
    EXPECT_EQ(1, XmlGetCurNodeFirstChildType(p, type));
    EXPECT_EQ(kTextNode, type);
    XmlParserGetNextNode(p, node);
    XmlParserFreeNode(node);
    // On the empty b the two queries differ: a count of zero is a valid answer and returns 1, but
    // there is no first child whose type could be reported, so the other returns 0.
    EXPECT_EQ(1, XmlGetCurrentNodeChildCount(p, count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, XmlGetCurNodeFirstChildType(p, type));
    XmlParserDestroy(p);
}

TEST(XmlParserTest, RefusedTextsLeaveTheParserEmpty) {
    struct Case {
        std::string xml;
        const char* message;
    };
    // The explicit length of 5 keeps the leading NUL in the string. That text is not empty, but it
    // stops at its first character, so it fails later than "" and with another message. The
    // mismatched tags appear twice because that one failure logs both messages.
    const Case cases[] = {
        {"", "Empty string"},
        {std::string("\0<a/>", 5), "XMLParserInit failed"},
        {"<a></b>", "Xml Parser Failure, Error 014"},
        {"<a></b>", "XMLParserInit failed"},
        {"<a", "XMLParserInit failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        XmlParser p;
        LogCapture capture;
        EXPECT_EQ(0, XmlParserGetDomMA(c.xml, p));
        EXPECT_TRUE(capture.Contains(c.message));
        EXPECT_EQ(nullptr, p.document);
        EXPECT_EQ(nullptr, p.buffer);
        EXPECT_EQ(0, p.length);
        EXPECT_TRUE(p.text.empty());
        NodeXml* node = nullptr;
        EXPECT_EQ(0, XmlParserGetFirstNode(p, node));
        EXPECT_EQ(0, XmlParserGetChildNode(p, node));
        EXPECT_EQ(0, XmlParserGetNextNode(p, node));
        // Destroying a parser that holds nothing is allowed.
        XmlParserDestroy(p);
    }
}

TEST(XmlParserTest, ByteOrderMarkIsSkipped) {
    XmlParser p;
    // The mark may stand before the XML declaration. The character after a \x escape must not be a
    // hex digit, or the compiler would take it into the escape; '<' ends it.
    ASSERT_EQ(1, XmlParserGetDomMA("\xEF\xBB\xBF<?xml version=\"1.0\"?><a>x</a>", p));
    NodeXml* node = nullptr;
    ASSERT_EQ(1, XmlParserGetFirstNode(p, node));
    EXPECT_EQ("a", node->name);
    EXPECT_EQ("x", node->value);
    XmlParserFreeNode(node);
    XmlParserDestroy(p);
    LogCapture capture;
    // Only at the start, and only whole.
    EXPECT_EQ(0, XmlParserGetDomMA("<a/>\xEF\xBB\xBF", p));
    EXPECT_EQ(0, XmlParserGetDomMA("\xEF\xBB<a/>", p));
    // One mark is skipped, not a run of them, and a mark with nothing after it is no document.
    EXPECT_EQ(0, XmlParserGetDomMA("\xEF\xBB\xBF\xEF\xBB\xBF<a/>", p));
    EXPECT_EQ(0, XmlParserGetDomMA("\xEF\xBB\xBF", p));
}

TEST(XmlParserTest, UnclosedElementsAreCountedWhenAllowed) {
    XmlParser p;
    int open = -1;
    // c is closed but b and r are not, so two elements remain open.
    ASSERT_EQ(1, XmlParserGetDomUnclosed("<r><b><c>x</c>", p, open));
    EXPECT_EQ(2, open);
    NodeXml* node = nullptr;
    ASSERT_EQ(1, XmlParserGetFirstNode(p, node));
    XmlParserFreeNode(node);
    ASSERT_EQ(1, XmlParserGetChildNode(p, node));
    EXPECT_EQ("b", node->name);
    XmlParserFreeNode(node);
    ASSERT_EQ(1, XmlParserGetChildNode(p, node));
    EXPECT_EQ("x", node->value);
    XmlParserFreeNode(node);
    ASSERT_EQ(1, XmlParserGetDomUnclosed("<r/>", p, open));
    EXPECT_EQ(0, open);
    LogCapture capture;
    // Only missing end tags are tolerated. A tag cut off in the middle is still refused, and the
    // tree from the parse before is gone afterwards.
    EXPECT_EQ(0, XmlParserGetDomUnclosed("<r><b", p, open));
    EXPECT_EQ(nullptr, p.document);
    EXPECT_EQ(0, XmlParserGetDomMA("<r><b/>", p));
    EXPECT_TRUE(capture.Contains("Xml Parser Failure, Error 021"));
}

TEST(XmlParserTest, TextStopsAtItsFirstNulAndParsersCanBeReused) {
    XmlParser p;
    // Four characters, the NUL and nine more make 14. Without the length, the string constructor
    // would stop at the NUL and the parser would never see the rest.
    ASSERT_EQ(1, XmlParserGetDomMA(std::string("<a/>\0<<garbage", 14), p));
    EXPECT_EQ(4, p.length);
    // A second parse without Destroy releases the first tree (no leak).
    ASSERT_EQ(1, XmlParserGetDomMA("<b>y</b>", p));
    NodeXml* node = nullptr;
    ASSERT_EQ(1, XmlParserGetFirstNode(p, node));
    EXPECT_EQ("b", node->name);
    EXPECT_EQ("y", node->value);
    XmlParserFreeNode(node);
    // The destructor frees a tree left behind.
}

// Walks every element with the cursor, as the callers do; returns the names.
std::vector<std::string> WalkAll(XmlParser& p, int* deepest) {
    // Goes depth first: down to a child if there is one, otherwise to the next sibling, otherwise
    // up until a sibling turns up. Names therefore come out in document order, and the root counts
    // as depth 0.
    std::vector<std::string> names;
    NodeXml* node = nullptr;
    *deepest = 0;
    if (!XmlParserGetFirstNode(p, node)) {
        return names;
    }
    names.push_back(node->name);
    XmlParserFreeNode(node);
    int depth = 0;
    for (;;) {
        if (XmlParserGetChildNode(p, node)) {
            names.push_back(node->name);
            XmlParserFreeNode(node);
            *deepest = std::max(*deepest, ++depth);
            continue;
        }
        // The failed child move left the cursor below the node, so this returns to the node itself
        // before its siblings are tried.
        XmlParserStepBackToParentNode(p);
        for (;;) {
            if (XmlParserGetNextNode(p, node)) {
                names.push_back(node->name);
                XmlParserFreeNode(node);
                break;
            }
            // No sibling at depth 0 means the root is finished, which is the only way out once the
            // walk has begun.
            if (depth == 0) {
                return names;
            }
            // The failed sibling move left the cursor off this level. Stepping back puts it on the
            // parent, whose own sibling is tried next. Cursor and depth must move together, or the
            // walk would end too early or too late.
            XmlParserStepBackToParentNode(p);
            --depth;
        }
    }
}

TEST(XmlParserTest, WalksADeviceDescription) {
    // The line breaks and indents between elements must not end a level as real text does, or the
    // walk would miss most of the names below.
    const char* xml =
        "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
        "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
        "  <device>\n    <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
        "    <iconList><icon><mimetype>image/png</mimetype></icon></iconList>\n"
        "    <serviceList>\n      <service><serviceType>A</serviceType></service>\n"
        "      <service><serviceType>B</serviceType></service>\n    </serviceList>\n"
        "  </device>\n</root>\n";
    XmlParser p;
    ASSERT_EQ(1, XmlParserGetDomMA(xml, p));
    int deepest = 0;
    std::vector<std::string> names = WalkAll(p, &deepest);
    EXPECT_EQ((std::vector<std::string>{"root", "specVersion", "major", "minor", "device",
                                        "deviceType", "iconList", "icon", "mimetype", "serviceList",
                                        "service", "serviceType", "service", "serviceType"}),
              names);
    EXPECT_EQ(4, deepest);
    XmlParserDestroy(p);
}

TEST(XmlParserTest, ParsesOnSeveralThreadsAtOnce) {
    // Also the first use of the token table in this process, from all
    // threads together.
    const std::string xml =
        "<?xml version=\"1.0\"?><root><device><serviceList><service><serviceType>A"
        "</serviceType></service></serviceList></device></root>";
    std::vector<boost::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index t is captured by value because the loop changes it while threads run. Each
        // thread has its own parser and writes only its own slot of good, so no lock is needed;
        // the slots are read after the joins.
        threads.emplace_back([&xml, &good, t] {
            for (int i = 0; i < 50; ++i) {
                XmlParser p;
                int deepest = 0;
                if (XmlParserGetDomMA(xml, p) == 1 && WalkAll(p, &deepest).size() == 5u &&
                    deepest == 4) {
                    ++good[t];
                }
                XmlParserDestroy(p);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(std::vector<int>(4, 50), good);
}

TEST(XmlParserTest, HundredThousandLevelsParseWalkAndFreeWithoutRecursion) {
    constexpr int kDepth = 100000;
    std::string xml;
    for (int i = 0; i < kDepth; ++i) {
        xml += "<e k='v'>";
    }
    for (int i = 0; i < kDepth; ++i) {
        xml += "</e>";
    }
    // A stack far too small for one frame per level.
    boost::thread::attributes attrs;
    // 256 KiB spread over 100000 levels is under three bytes a level, so recursion in parsing,
    // walking or freeing would overflow the stack.
    attrs.set_stack_size(256 * 1024);
    boost::thread t(attrs, [&] {
        XmlParser p;
        ASSERT_EQ(1, XmlParserGetDomMA(xml, p));
        int deepest = 0;
        EXPECT_EQ(static_cast<size_t>(kDepth), WalkAll(p, &deepest).size());
        // The root is depth 0, so the innermost of 100000 elements is at 99999.
        EXPECT_EQ(kDepth - 1, deepest);
        // Called inside the thread so that freeing the tree also runs on the small stack.
        XmlParserDestroy(p);
    });
    t.join();
}

}  // namespace
