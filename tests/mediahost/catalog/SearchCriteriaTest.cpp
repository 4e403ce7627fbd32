/*
 * Checks that SearchCriteria::Parse turns a search string into the right tree, or refuses it with
 * an error text and no tree. Show writes a tree as nested and(...) and or(...) text, so one string
 * comparison covers operators, values and grouping. The limits on depth, number of relations and
 * length are tried at the last allowed value and one past it.
 */
#include "apps/mediahost/catalog/SearchCriteria.h"

#include <gtest/gtest.h>

#include <functional>

namespace mediahost {
namespace {

// The tree in a compact prefix form, to compare parses as strings.
std::string Show(const SearchNode& n) {
    // Both children are dereferenced for kAnd and kOr alone; a relation leaves the switch and is
    // written below from its own fields.
    switch (n.kind) {
        case SearchNode::Kind::kAll:
            return "*";
        case SearchNode::Kind::kAnd:
            return "and(" + Show(*n.left) + "," + Show(*n.right) + ")";
        case SearchNode::Kind::kOr:
            return "or(" + Show(*n.left) + "," + Show(*n.right) + ")";
        case SearchNode::Kind::kRelation:
            break;
    }
    // Indexed by the numeric value of n.op, so the order must match the operator enum; a new
    // operator needs its word at the same place.
    const char* ops[] = {"=", "!=", "contains", "doesNotContain", "derivedfrom", "exists"};
    return n.property + " " + ops[static_cast<int>(n.op)] + " [" + n.value + "]";
}

struct Good {
    const char* text;
    const char* tree;
};

TEST(SearchCriteriaTest, ParsesWhatControlPointsSend) {
    const Good cases[] = {
        {"*", "*"},
        {"  *  ", "*"},
        {"upnp:class derivedfrom \"object.item.audioItem\"",
         "upnp:class derivedfrom [object.item.audioItem]"},
        {"upnp:class = \"object.item.videoItem\"", "upnp:class = [object.item.videoItem]"},
        {"upnp:class=\"object.item.videoItem\"", "upnp:class = [object.item.videoItem]"},
        {"dc:title contains \"a \\\"b\\\" \\\\c\"", "dc:title contains [a \"b\" \\c]"},
        {"upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false",
         "and(upnp:class derivedfrom [object.item.audioItem],@refID exists [false])"},
        // "and" binds tighter than "or".
        {"dc:title contains \"a\" or dc:title contains \"b\" and upnp:album = \"c\"",
         "or(dc:title contains [a],and(dc:title contains [b],upnp:album = [c]))"},
        {"(dc:title contains \"a\" or dc:title contains \"b\") and upnp:artist != \"c\"",
         "and(or(dc:title contains [a],dc:title contains [b]),upnp:artist != [c])"},
        {"\t(\r\n dc:creator doesNotContain \"x\" )", "dc:creator doesNotContain [x]"},
        {"dc:title contains \"\xC3\xBC\"", "dc:title contains [\xC3\xBC]"},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<SearchNode> tree;
        std::string error;
        ASSERT_TRUE(SearchCriteria::Parse(c.text, tree, error)) << error;
        // Parentheses and spacing in the text leave no trace of their own in the tree; grouping
        // shows in how and(...) and or(...) nest.
        EXPECT_EQ(c.tree, Show(*tree));
    }
}

TEST(SearchCriteriaTest, RefusesWhatIsNotInTheSubset) {
    // Some rows fail for the pairing, not the word: derivedfrom is accepted for upnp:class but not
    // for dc:title, contains the other way round, and @refID takes exists but not =.
    const char* bad[] = {
        "",
        "   ",
        "* and dc:title = \"a\"",
        "dc:title",
        "dc:title contains",
        "dc:title contains a",
        "dc:title contains \"a",
        "dc:title contains \"a\\x\"",
        "dc:title < \"a\"",
        "dc:title ! \"a\"",
        "dc:title derivedfrom \"a\"",
        "upnp:class contains \"item\"",
        "upnp:composer = \"Rock\"",
        "@refID = \"3\"",
        "@refID exists maybe",
        "dc:title = \"a\" and",
        "dc:title = \"a\" xor dc:title = \"b\"",
        "(dc:title = \"a\"",
        "dc:title = \"a\")",
        "()",
        "dc:title = \"a\" dc:title = \"b\"",
        "dc:title = 'a'",
        "dc:title # \"a\"",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        std::unique_ptr<SearchNode> tree;
        std::string error;
        EXPECT_FALSE(SearchCriteria::Parse(text, tree, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(nullptr, tree);
    }
}

TEST(SearchCriteriaTest, LimitsAreEnforcedAtTheirBoundary) {
    auto nested = [](int depth) {
        return std::string(depth, '(') + "dc:title = \"a\"" + std::string(depth, ')');
    };
    auto joined = [](int relations) {
        std::string s = "dc:title = \"a\"";
        // Starts at 1 since the string already holds one relation: joined(3) has two "or".
        for (int i = 1; i < relations; ++i) {
            s += " or dc:title = \"a\"";
        }
        return s;
    };
    std::unique_ptr<SearchNode> tree;
    std::string error;
    EXPECT_TRUE(SearchCriteria::Parse(nested(SearchCriteria::kMaxDepth), tree, error)) << error;
    EXPECT_FALSE(SearchCriteria::Parse(nested(SearchCriteria::kMaxDepth + 1), tree, error));
    EXPECT_TRUE(SearchCriteria::Parse(joined(SearchCriteria::kMaxRelations), tree, error)) << error;
    EXPECT_FALSE(SearchCriteria::Parse(joined(SearchCriteria::kMaxRelations + 1), tree, error));
    // The text around the value takes 13 characters, 12 up to and including the opening quote and
    // 1 to close, so the result is exactly kMaxLength long.
    std::string longest =
        "dc:title = \"" + std::string(SearchCriteria::kMaxLength - 13, 'x') + "\"";
    ASSERT_EQ(SearchCriteria::kMaxLength, longest.size());
    EXPECT_TRUE(SearchCriteria::Parse(longest, tree, error)) << error;
    // Spaces around the criteria are accepted elsewhere, as in "  *  ", so the added one can only
    // fail for the length.
    EXPECT_FALSE(SearchCriteria::Parse(longest + " ", tree, error));
}

}  // namespace
}  // namespace mediahost
