#include "apps/mediahost/dlna/XmlText.h"

#include <gtest/gtest.h>

namespace mediahost {
namespace {

TEST(XmlTextTest, EscapesMarkupAndRepairsText) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a & b < c > d \" e ' f", "a &amp; b &lt; c &gt; d &quot; e &apos; f"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5",
         "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5"},
        {"tab\tline\nret\r", "tab\tline\nret\r"},
        {std::string("nul\0bell\x07", 9), "nulbell"},
        {"latin1 \xE9t\xE9", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut \xE6\x97", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"noncharacter \xEF\xBF\xBF", "noncharacter \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, XmlText::Escape(c.in));
    }
}

TEST(XmlTextTest, UnescapeResolvesEntitiesAndReferencesOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"dc:title contains &quot;a &amp; b&quot;", "dc:title contains \"a & b\""},
        {"&lt;&gt;&apos;", "<>'"},
        {"&#65;&#x42;&#X43;&#xe9;", "AB&#X43;\xC3\xA9"},
        {"&#x1F3B5;", "\xF0\x9F\x8E\xB5"},
        {"&#0; &#x0; &#xD800; &#x110000; &#1114112;", "&#0; &#x0; &#xD800; &#x110000; &#1114112;"},
        {"&#;&#x;&#12a;&nbsp;&amp", "&#;&#x;&#12a;&nbsp;&amp"},
        {"& alone; &&amp;", "& alone; &&"},
        {"&#00000000065;", "&#00000000065;"},  // longer than any reference needs
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, XmlText::Unescape(c.in));
    }
    // What Escape writes, Unescape reads back.
    std::string text = "Rock & <Roll> \"Live\" 'n' caf\xC3\xA9";
    EXPECT_EQ(text, XmlText::Unescape(XmlText::Escape(text)));
}

}  // namespace
}  // namespace mediahost
