/*
 * Checks the string helpers, mainly through tables of inputs and expected outputs: trimming, case
 * folding, bounded search, heap copies, URI splitting and joining, escaping and hashing. Several
 * tests preload the outputs with marker text, which tells an output left alone from one set to
 * empty. Heap copies belong to the caller and are held in HeapString. Return codes do not share
 * one meaning: ParseURI and GetHashValue give 1 on success, while ParseRelayURI and GetAbsoluteUri
 * give 0.
 */
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/LogCapture.h"

using vrx_test::LogCapture;
using vrx_upnp::utils::StringUtils;

namespace {

// The copies are released with free, so the default deleter of unique_ptr, which calls delete,
// would not match.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using HeapString = std::unique_ptr<char, FreeDeleter>;

// In the last row the blanks sit between NUL bytes, so neither end has white space to trim. The
// explicit length of 5 keeps those NULs in the string.
TEST(StringUtilsTest, Trimming) {
    const struct {
        std::string in, left, right, both;
    } cases[] = {
        {" \t\f\v\n\r", "", "", ""},
        {"\ta b\r\n", "a b\r\n", "\ta b", "a b"},
        {"", "", "", ""},
        {"x", "x", "x", "x"},
        {std::string("\0 a \0", 5), std::string("\0 a \0", 5), std::string("\0 a \0", 5),
         std::string("\0 a \0", 5)},  // NUL is not white space
    };
    for (const auto& c : cases) {
        // Each helper changes its argument in place and so gets its own copy.
        std::string left = c.in, right = c.in, both = c.in;
        StringUtils::TrimStringOnLeft(left);
        StringUtils::TrimStringOnRight(right);
        StringUtils::TrimString(both);
        EXPECT_EQ(c.left, left);
        EXPECT_EQ(c.right, right);
        EXPECT_EQ(c.both, both);
        // The view form trims alike.
        EXPECT_EQ(c.both, StringUtils::Trimmed(c.in));
    }
}

TEST(StringUtilsTest, EqualsIgnoreCaseFoldsAsciiLettersOnly) {
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"Content-Length", "content-length", true},
        {"CLOSE", "close", true},
        {"", "", true},
        {"close", "closed", false},
        {"close", "", false},
        {"a-b", "a_b", false},
        {"[", "{", false},        // 0x5b and 0x7b differ by the case bit, but are no letters
        {"\xc4", "\xe4", false},  // no locale: bytes above 0x7f stay as they are
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
    };
    // Both orders are tried, so a comparison that stops at the end of the shorter string, "close"
    // against "closed", would show up whichever side is longer.
    for (const auto& c : cases) {
        EXPECT_EQ(c.equal, StringUtils::EqualsIgnoreCase(c.a, c.b)) << c.a << " / " << c.b;
        EXPECT_EQ(c.equal, StringUtils::EqualsIgnoreCase(c.b, c.a)) << c.b << " / " << c.a;
    }
    EXPECT_TRUE(StringUtils::EqualsIgnoreCase(std::string("Keep-Alive"), "keep-alive"));
}

// Several rows begin with a false start. In "abc\r\r\ndefg" the CR at 3 has no LF after it and the
// match is at 4, and in "aaab" the search for "aab" must step back to offset 1. With length 4,
// "abc\r\ndef" shows the CR but not the LF, so nothing is found.
TEST(StringUtilsTest, StrNStrStaysWithinLength) {
    const struct {
        std::string haystack;
        unsigned int length;
        const char* needle;
        long offset;  // -1 for not found
    } cases[] = {
        {"abc\r\r\ndefg", 10, "\r\n", 4},
        {"X\r\n\r\r\n\r\nY", 9, "\r\n\r\n", 4},
        {"abc\r\ndef", 5, "\r\n", 3},
        {"abc\r\ndef", 4, "\r\n", -1},
        {std::string("a\0b\r\n", 5), 5, "\r\n", 3},  // NUL bytes do not stop the search
        {"ab", 1, "ab", -1},
        {"ab", 2, "ab", 0},
        {"aaab", 4, "aab", 1},
        {"abc", 3, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.haystack + " / " + c.needle);
        // An exact-size heap copy: a read past `length` would be caught.
        std::unique_ptr<char[]> hay(new char[c.length]);
        std::copy(c.haystack.begin(), c.haystack.begin() + c.length, hay.get());
        const char* found = StringUtils::StrNStr(hay.get(), c.length, c.needle);
        if (c.offset < 0) {
            EXPECT_EQ(nullptr, found);
        } else {
            ASSERT_NE(nullptr, found);
            EXPECT_EQ(c.offset, found - hay.get());
        }
    }
    // A null haystack or needle gives null, the same answer as no match.
    EXPECT_EQ(nullptr, StringUtils::StrNStr(static_cast<const char*>(nullptr), 4, "a"));
    EXPECT_EQ(nullptr, StringUtils::StrNStr("abc", 3, nullptr));
}

TEST(StringUtilsTest, HeapCopies) {
    LogCapture capture;
    HeapString v(StringUtils::GetValue("abc"));
    ASSERT_NE(nullptr, v);
    EXPECT_STREQ("abc", v.get());
    HeapString cut(StringUtils::GetValue(std::string("ab\0cd", 5)));
    // EXPECT_STREQ stops at the first NUL, so the "cd" behind it is not looked at.
    EXPECT_STREQ("ab", cut.get());
    // An empty string gives null without a log line, unlike StrDup below.
    EXPECT_EQ(nullptr, StringUtils::GetValue(""));
    EXPECT_FALSE(capture.Contains("Invalid input"));

    HeapString d(StringUtils::StrDup("xyz"));
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("xyz", d.get());
    EXPECT_EQ(nullptr, StringUtils::StrDup(nullptr));
    EXPECT_EQ(nullptr, StringUtils::StrDup(""));
    // One line for the null and one for the empty input. The count covers the whole test, so it
    // also shows that GetValue logged nothing.
    EXPECT_EQ(2u, capture.Lines().size());
    EXPECT_TRUE(capture.Contains("Invalid input"));
}

// The host is written before the port is converted. A bad port therefore leaves "h" in host while
// port and path keep their markers, and a URI without "//" or without a port changes none of the
// three. A missing path becomes "/". The port must be a plain number: a blank in front, a trailing
// letter or a value too wide for int fails.
TEST(StringUtilsTest, ParseURI) {
    const struct {
        std::string uri;
        int result;
        std::string host;
        int port;
        std::string path;
    } cases[] = {
        {"http://10.0.0.2:8080/a/b", 1, "10.0.0.2", 8080, "/a/b"},
        {"http://10.0.0.2:8080", 1, "10.0.0.2", 8080, "/"},
        {"rtsp://:1/", 1, "", 1, "/"},
        {"http://10.0.0.2/a", 0, "<h>", -7, "<p>"},  // no port
        {"10.0.0.2:80/a", 0, "<h>", -7, "<p>"},      // no "//"
        {"http://h:80x/a", 0, "h", -7, "<p>"},
        {"http://h: 80/a", 0, "h", -7, "<p>"},
        {"http://h:/a", 0, "h", -7, "<p>"},
        {"http://h:99999999999/a", 0, "h", -7, "<p>"},
    };
    LogCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string host = "<h>", path = "<p>";
        int port = -7;
        EXPECT_EQ(c.result, StringUtils::ParseURI(c.uri, host, port, path));
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.path, path);
    }
    // Drops the lines of the table run, so the message checked below can only come from this one
    // bad port.
    capture.Clear();
    std::string host, path;
    int port = 0;
    StringUtils::ParseURI("http://h:80x/a", host, port, path);
    EXPECT_TRUE(capture.Contains("Invalid String"));
}

TEST(StringUtilsTest, ParseRelayURI) {
    const struct {
        std::string uri, host, port, path;
    } cases[] = {
        {"10.0.0.2/x", "10.0.0.2", "80", "/x"},
        {"http://h:1", "h", "1", "/"},
        {"HTTP://h:1/x", "HTTP", "", "//h:1/x"},
        {"http://h/a:b", "h", "80", "/a:b"},
        {"h", "h", "80", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string host, port, path;
        EXPECT_EQ(0, StringUtils::ParseRelayURI(c.uri, host, port, path));
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.path, path);
    }
    std::string host = "h", port = "p", path = "q";
    // An empty URI is the one input refused here, and it leaves all three outputs alone.
    EXPECT_EQ(1, StringUtils::ParseRelayURI("", host, port, path));
    EXPECT_EQ("h", host);
    EXPECT_EQ("p", port);
    EXPECT_EQ("q", path);
}

// Punctuation such as '-', '.', '_' and '~' is escaped as well, with upper-case hex digits: '/' is
// 0x2F and becomes "%2F". Each call replaces the old content of out.
TEST(StringUtilsTest, EscapeURI) {
    std::string out;
    StringUtils::EscapeURI("a b/c.d", out);
    EXPECT_EQ("a%20b%2Fc%2Ed", out);
    StringUtils::EscapeURI(std::string("Zz09-_~\x01\x7f\xff", 10), out);
    EXPECT_EQ("Zz09%2D%5F%7E\x01%7F%FF", out);
    LogCapture capture;
    // An empty input is logged and leaves the previous result in place.
    StringUtils::EscapeURI("", out);
    EXPECT_EQ("Zz09%2D%5F%7E\x01%7F%FF", out);
    EXPECT_TRUE(capture.Contains("Empty String"));
}

// A URI that already has a scheme, in either case, is returned as it is. Otherwise the base is
// used if there is one, with exactly one slash at the joint. Without a base, a leading slash
// selects the address and port, and a relative name goes to the fallback.
TEST(StringUtilsTest, GetAbsoluteUri) {
    const struct {
        std::string uri, base;
        std::string expected;
    } cases[] = {
        {"/desc.xml", "", "http://192.168.0.5:7676/desc.xml"},
        {"/desc.xml", "http://h:1/", "http://h:1/desc.xml"},
        {"/desc.xml", "http://h:1", "http://h:1/desc.xml"},
        {"desc.xml", "http://h:1", "http://h:1/desc.xml"},
        {"desc.xml", "", "http://fb/desc.xml"},
        {"HTTP://x/y", "http://h:1", "HTTP://x/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri + " on " + c.base);
        std::string out;
        EXPECT_EQ(
            0, StringUtils::GetAbsoluteUri(c.uri, c.base, "192.168.0.5", 7676, "http://fb", out));
        EXPECT_EQ(c.expected, out);
    }
    LogCapture capture;
    std::string out = "keep";
    EXPECT_EQ(3001, StringUtils::GetAbsoluteUri("", "b", "1.2.3.4", 1, "f", out));
    // An empty address is refused even though the base given here would have been enough to build
    // the result.
    EXPECT_EQ(3001, StringUtils::GetAbsoluteUri("/a", "b", "", 1, "f", out));
    EXPECT_EQ("keep", out);
    EXPECT_TRUE(capture.Contains("Invalid input"));
}

// The hash starts at 0 and takes each byte as h * 33 xor byte, written out in decimal. "a" gives
// 97, and "ab" gives 3201 xor 98, which is 3299.
TEST(StringUtilsTest, GetHashValue) {
    std::string out = "keep";
    EXPECT_EQ(0, StringUtils::GetHashValue("", out));
    EXPECT_EQ("keep", out);
    EXPECT_EQ(1, StringUtils::GetHashValue("a", out));
    EXPECT_EQ("97", out);
    EXPECT_EQ(1, StringUtils::GetHashValue("ab", out));
    EXPECT_EQ(std::to_string((97u * 33u) ^ 98u), out);
    // Wraps modulo 2^32.
    std::string longer(64, '\xff');
    uint32_t h = 0;
    for (char ch : longer) {
        // The cast matters where char is signed: '\xff' would otherwise widen to all ones and flip
        // the upper bits too.
        h = (h * 33u) ^ static_cast<unsigned char>(ch);
    }
    EXPECT_EQ(1, StringUtils::GetHashValue(longer, out));
    EXPECT_EQ(std::to_string(h), out);
    // A hash of 0 counts as no hash.
    out = "keep";
    EXPECT_EQ(0, StringUtils::GetHashValue(std::string(1, '\0'), out));
    EXPECT_EQ("keep", out);
}

}  // namespace
