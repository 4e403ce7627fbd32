/*
 * Feeds whole SSDP datagrams to the search parser and checks its verdict together with the ST and
 * MX it hands back. The table is run twice: on the raw text, and on a message that HTTPParser has
 * parsed and GetHeader has written out again, since both routes must agree. A second test varies
 * the request line alone and then the line ends and the end of the head. Many datagrams carry the
 * search words in an unrelated header, so finding the words somewhere is not enough to pass.
 */
#include "cd_discovery/SearchRequestParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "tests/support/SliceFeed.h"
#include "utils/HTTPInfo.h"
#include "utils/HTTPParser.h"

namespace cdd = vrx_upnp::cd_discovery;

namespace {

// Every pattern token in a header value, so pattern routing alone would
// deliver each datagram below.
constexpr char kTokens[] = "X-Note: M-SEARCH * HTTP/1.1 HOST MX ST MAN ssdp:discover\r\n";

// One datagram with its expected verdict. The strings are owned because the datagrams are joined
// together at run time; mx is compared as text, so "0" and a missing MX stay different.
struct Case {
    const char* name;
    std::string datagram;
    cdd::SearchParse parse;
    std::string st;
    std::string mx;
};

std::vector<Case> Cases() {
    const std::string host = "HOST: 239.255.255.250:1900\r\n";
    const std::string man = "MAN: \"ssdp:discover\"\r\n";
    // Where the verdict is kParsedNotASearch, st and mx are expected empty even if the datagram
    // has those headers. With kParsedNoTarget the MX is still reported, as in the case that
    // expects "0".
    return {
        {"search", "M-SEARCH * HTTP/1.1\r\n" + host + man + "MX: 1\r\nST: ssdp:all\r\n\r\n",
         cdd::kParsedSearch, "ssdp:all", "1"},
        {"lower case",
         "m-search * http/1.1\r\nhost: 239.255.255.250:1900\r\nman: \"ssdp:discover\"\r\n"
         "mx: 3\r\nst: upnp:rootdevice\r\n\r\n",
         cdd::kParsedSearch, "upnp:rootdevice", "3"},
        {"mixed case MAN value",
         "M-Search * Http/1.1\r\n" + host + "Man: \"SSDP:Discover\"\r\nSt: upnp:rootdevice\r\n\r\n",
         cdd::kParsedSearch, "upnp:rootdevice", ""},
        {"headers in another order, tokens elsewhere",
         "M-SEARCH * HTTP/1.1\r\nST: urn:x:service:Y:1\r\n" + std::string(kTokens) + man + host +
             "\r\n",
         cdd::kParsedSearch, "urn:x:service:Y:1", ""},
        {"wrong MAN",
         "M-SEARCH * HTTP/1.1\r\n" + host + "MAN: \"ssdp:alive\"\r\nMX: 1\r\nST: ssdp:all\r\n" +
             kTokens + "\r\n",
         cdd::kParsedNotASearch, "", ""},
        {"MAN without quotes",
         "M-SEARCH * HTTP/1.1\r\n" + host + "MAN: ssdp:discover\r\nST: ssdp:all\r\n\r\n",
         cdd::kParsedNotASearch, "", ""},
        {"no MAN",
         "M-SEARCH * HTTP/1.1\r\n" + host + "MX: 1\r\nST: ssdp:all\r\n" + kTokens + "\r\n",
         cdd::kParsedNotASearch, "", ""},
        {"MAN only as a longer name",
         "M-SEARCH * HTTP/1.1\r\n" + host + "X-MAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n",
         cdd::kParsedNotASearch, "", ""},
        {"NOTIFY mentioning the search",
         "NOTIFY * HTTP/1.1\r\n" + host + man + "NT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n" +
             "ST: ssdp:all\r\n" + kTokens + "\r\n",
         cdd::kParsedNotASearch, "", ""},
        {"search response",
         "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\n" + man + "ST: ssdp:all\r\nEXT: \r\n" +
             kTokens + "\r\n",
         cdd::kParsedNotASearch, "", ""},
        {"HTTP/1.0", "M-SEARCH * HTTP/1.0\r\n" + host + man + "ST: ssdp:all\r\n" + kTokens + "\r\n",
         cdd::kParsedNotASearch, "", ""},
        {"a path for target",
         "M-SEARCH /x HTTP/1.1\r\n" + host + man + "ST: ssdp:all\r\n" + kTokens + "\r\n",
         cdd::kParsedNotASearch, "", ""},
        {"HOST but no ST", "M-SEARCH * HTTP/1.1\r\n" + host + man + "MX: 0\r\n\r\n",
         cdd::kParsedNoTarget, "", "0"},
        {"ST only as a longer name",
         "M-SEARCH * HTTP/1.1\r\n" + host + man + "X-ST: ssdp:all\r\nMST: ssdp:all\r\n\r\n",
         cdd::kParsedNoTarget, "", ""},
        {"empty ST", "M-SEARCH * HTTP/1.1\r\n" + host + man + "ST:\r\n\r\n", cdd::kParsedNoTarget,
         "", ""},
        {"the first ST counts",
         "M-SEARCH * HTTP/1.1\r\n" + host + man + "ST: upnp:rootdevice\r\nST: ssdp:all\r\n\r\n",
         cdd::kParsedSearch, "upnp:rootdevice", ""},
    };
}

TEST(SearchRequestParserTest, DecidesByRequestLineManAndWholeHeaderNames) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The message model takes each as one message, at every cut and
        // byte by byte; the decision is the parser's alone.
        EXPECT_EQ(0, vrx_test::FeedAllWays(c.datagram).result);
        // A fresh head for each datagram, so values left from the case before cannot satisfy the
        // checks.
        cdd::stSearchHead head;
        EXPECT_EQ(c.parse, cdd::SearchRequestParser::Parse(c.datagram, head));
        EXPECT_EQ(c.st, head.st);
        EXPECT_EQ(c.mx, head.mx);
        // Through a parsed message, whose start line GetHeader rebuilds
        // (a lower-case method then reads "UNKNOWN"), the same.
        boost::shared_ptr<vrx_upnp::utils::HTTPInfo> info =
            boost::make_shared<vrx_upnp::utils::HTTPInfo>();
        // HTTPParser::Parse takes a pointer to writable characters, so it gets a copy and the
        // table entry stays as it was.
        std::string copy = c.datagram;
        ASSERT_EQ(0, vrx_upnp::utils::HTTPParser::Parse(
                         &copy[0], static_cast<unsigned int>(copy.size()), info));
        std::string rebuilt;
        info->GetHeader(rebuilt);
        EXPECT_EQ(c.parse, cdd::SearchRequestParser::Parse(*info, head));
        EXPECT_EQ(c.st, head.st);
    }
}

TEST(SearchRequestParserTest, RequestLineForms) {
    // Begins with the line end that closes the request line, so each text below is simply put in
    // front. MAN and ST are valid, which leaves the request line to decide.
    const std::string rest = "\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n";
    struct Line {
        const char* text;
        bool search;
    };
    // The match is exact apart from letter case: a doubled space, a tab, a trailing space or one
    // more digit as in "HTTP/1.11" is enough to refuse. The empty text makes the datagram start
    // with an empty line.
    for (const Line& l : std::vector<Line>{{"M-SEARCH * HTTP/1.1", true},
                                           {"m-search * http/1.1", true},
                                           {"M-SEARCH  * HTTP/1.1", false},
                                           {"M-SEARCH * HTTP/1.1 ", false},
                                           {" M-SEARCH * HTTP/1.1", false},
                                           {"M-SEARCH * HTTP/1.11", false},
                                           {"M-SEARCH ** HTTP/1.1", false},
                                           {"M-SEARCH\t* HTTP/1.1", false},
                                           {"M-SEARCH *", false},
                                           {"M-SEARCHX * HTTP/1.1", false},
                                           {"", false}}) {
        SCOPED_TRACE(l.text);
        cdd::stSearchHead head;
        EXPECT_EQ(l.search ? cdd::kParsedSearch : cdd::kParsedNotASearch,
                  cdd::SearchRequestParser::Parse(l.text + rest, head));
    }
    // Bare LF line ends, and the head ending at the first empty line.
    cdd::stSearchHead head;
    EXPECT_EQ(cdd::kParsedSearch,
              cdd::SearchRequestParser::Parse(
                  "M-SEARCH * HTTP/1.1\nMAN: \"ssdp:discover\"\nST: a\n\nST: b\n", head));
    // The second ST comes after the empty line, so it belongs to the body and must not replace
    // "a".
    EXPECT_EQ("a", head.st);
    // Here the empty line follows the request line directly. MAN and ST are then body text, and
    // without a MAN header this is no search.
    EXPECT_EQ(cdd::kParsedNotASearch,
              cdd::SearchRequestParser::Parse(
                  "M-SEARCH * HTTP/1.1\r\n\r\nMAN: \"ssdp:discover\"\r\nST: a\r\n\r\n", head));
    EXPECT_EQ(cdd::kParsedNotASearch, cdd::SearchRequestParser::Parse("", head));
}

}  // namespace
