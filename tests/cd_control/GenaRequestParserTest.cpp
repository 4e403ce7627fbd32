/*
 * Checks the rules that decide whether a subscription request is acceptable, by calling the
 * parsing functions directly, without sockets or a running device. The tests cover callback URLs,
 * the match between a request URI and a registered event URL, the granted duration, and the subnet
 * a callback may lie in. Each one walks a table of inputs and expected results, and SCOPED_TRACE
 * names the row that failed. They share no state, so they can run in any order, and a new rule is
 * usually one more row.
 */
#include "cd_control/GenaRequestParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vrx_upnp::cd_control;

namespace {

TEST(GenaRequestParserTest, CallbackHeaders) {
    struct Case {
        std::string value;
        bool ok;
        // The URLs, as "ip port path" each.
        std::vector<std::string> urls;
    };
    // 300 characters of path push the URL over its length limit, while the rest of that row is
    // well formed.
    const std::string longPath(300, 'a');
    // Four URLs are the most a header may carry: the table accepts this value as it is and refuses
    // it with a fifth one appended.
    const std::string four =
        "<http://10.0.0.2:1/a><http://10.0.0.2:1/b><http://10.0.0.2:1/c><http://10.0.0.2:1/d>";
    // The rows mostly come in pairs around a limit: port 65535 passes while 65536 and 0 fail. The
    // 20-digit port doesn't fit in 64 bits, so a conversion that wraps around would show. In the
    // row with the control character, the hex escape ends before 'v', which is no hex digit. The
    // last row pads with blanks, which are accepted between URLs, so it aims at the header length.
    const Case cases[] = {
        {"<http://192.168.0.5:49152/evt>", true, {"192.168.0.5 49152 /evt"}},
        {"<HTTP://10.0.0.2:80/a/b?c=d>", true, {"10.0.0.2 80 /a/b?c=d"}},
        {"<http://10.0.0.2:65535/>", true, {"10.0.0.2 65535 /"}},
        // Default port and path (RFC 7230, 2.7.1).
        {"<http://10.77.0.2/cb>", true, {"10.77.0.2 80 /cb"}},
        {"<http://10.77.0.2:5000>", true, {"10.77.0.2 5000 /"}},
        {"<http://10.77.0.2>", true, {"10.77.0.2 80 /"}},
        {"<http://0.0.0.0:80/x>", true, {"0.0.0.0 80 /x"}},
        // Several URLs, in order, with or without blanks between.
        {"<http://10.0.0.2:1/x><http://10.0.0.3:2/y>", true, {"10.0.0.2 1 /x", "10.0.0.3 2 /y"}},
        {"<http://10.0.0.2:1/x> <http://10.0.0.3/y>", true, {"10.0.0.2 1 /x", "10.0.0.3 80 /y"}},
        {four, true, {"10.0.0.2 1 /a", "10.0.0.2 1 /b", "10.0.0.2 1 /c", "10.0.0.2 1 /d"}},
        // One bad URL refuses the header.
        {"<http://10.0.0.2:1/x><http://010.0.0.3:2/y>", false, {}},
        {"<http://10.0.0.2:1/x>junk", false, {}},
        // Ports.
        {"<http://192.168.0.5:/evt>", false, {}},
        {"<http://192.168.0.5:0/evt>", false, {}},
        {"<http://192.168.0.5:65536/evt>", false, {}},
        {"<http://192.168.0.5:+80/evt>", false, {}},
        {"<http://192.168.0.5:99999999999999999999/evt>", false, {}},
        // Host names and every address form but the strict dotted quad.
        {"<http://renderer.local:80/evt>", false, {}},
        {"<http://010.77.0.2:47002/x>", false, {}},
        {"<http://10.077.0.2:80/x>", false, {}},
        {"<http://10.77.0.02:80/x>", false, {}},
        {"<http://0x0a.77.0.2:80/x>", false, {}},
        {"<http://0x0a4d0002:80/x>", false, {}},
        {"<http://167575554:80/x>", false, {}},
        {"<http://10.77.2:80/x>", false, {}},
        {"<http://10.77:80/x>", false, {}},
        {"<http://10.77.0.2.:80/x>", false, {}},
        {"<http://10.77.0.2 :80/x>", false, {}},
        {"<http:// 10.77.0.2:80/x>", false, {}},
        {"<http://10.77..2:80/x>", false, {}},
        {"<http://192.168.0.256:80/evt>", false, {}},
        {"<http://1000.1.1.1:80/evt>", false, {}},
        {"<http://[fe80::1]:80/evt>", false, {}},
        {"<http://user@10.0.0.2:80/evt>", false, {}},
        {"<http://:80/evt>", false, {}},
        // Scheme, brackets, blanks.
        {"<https://10.0.0.2:443/evt>", false, {}},
        {"http://10.0.0.2:80/evt", false, {}},
        {"<http://10.0.0.2:80/evt", false, {}},
        {"<http://10.0.0.2:80/e vt>", false, {}},
        {"<http://10.0.0.2:80/e\x01vt>", false, {}},
        {"<http:/", false, {}},
        {"", false, {}},
        // Bounds: URL length, URL count, header length.
        {"<http://10.0.0.2:80/" + longPath + ">", false, {}},
        {four + "<http://10.0.0.2:1/e>", false, {}},
        {"<http://10.0.0.2:1/a>" + std::string(kMaxCallbackHeaderBytes, ' '), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<stCallbackTarget> targets;
        // Stops the test at the first wrong verdict, since comparing the targets of a misjudged
        // header would say little.
        ASSERT_EQ(c.ok, ParseCallbackHeader(c.value, targets));
        std::vector<std::string> urls;
        for (const stCallbackTarget& t : targets) {
            urls.push_back(t.ip + " " + std::to_string(t.port) + " " + t.path);
            // The address events go to is the one the text names.
            EXPECT_EQ(t.ip, t.address.to_string());
        }
        // Also compared for refused headers, whose expected list is empty: a good first URL must
        // not remain in the output when a later one is bad.
        EXPECT_EQ(c.urls, urls);
    }
}

TEST(GenaRequestParserTest, EventUrlResolution) {
    struct Case {
        const char* registered;
        const char* uri;
        bool names;
    };
    // The request path must be a whole ending of the registered URL, starting at a '/'. "cds" fits
    // because a '/' precedes it in "/evt/cds", while "vt/cds" is cut inside a segment. It works in
    // one direction only, so a request longer than the registered URL fails, and so does an empty
    // one, although it is formally an ending of any text.
    const Case cases[] = {
        {"/evt/cds", "/evt/cds", true},
        {"/evt/cds", "http://10.77.0.1:49300/evt/cds", true},
        {"/evt/cds", "HTTP://10.77.0.1/evt/cds", true},
        {"/dev/evt/cds", "/evt/cds", true},
        {"/evt/cds", "cds", true},
        {"/evt/cds", "/cds", true},
        {"/evt/cds", "s", false},
        {"/evt/cds", "ds", false},
        {"/evt/cds", "vt/cds", false},
        {"/evt/cds", "", false},
        {"/evt/cds", "/evt/cds/", false},
        {"/evt/cds", "/other/evt/cds", false},
        {"/evt/cds", "http://10.77.0.1:49300", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.registered) + " <- " + c.uri);
        // Two steps: first the scheme and host are taken off an absolute URI, then the remaining
        // path is compared.
        EXPECT_EQ(c.names, EventUrlMatches(c.registered, EventRequestPath(c.uri)));
    }
}

TEST(GenaRequestParserTest, Timeouts) {
    struct Case {
        bool present;
        const char* value;
        int seconds;
    };
    // Values outside the range are moved to its nearer end, so 29 becomes the minimum and 30
    // stays. Zero, even written as minus zero, counts as endless and gets the maximum, while other
    // negative values get the minimum. Text without a usable number gets the default. 2147484 is
    // the first number of seconds whose milliseconds exceed a signed 32-bit integer, and
    // -2147483649 is one below that type's range.
    const Case cases[] = {
        {true, "Second-300", 300},
        // Nothing lives for ever: granted as the longest we allow.
        {true, "Second-infinite", kMaxSubscriptionSeconds},
        {true, "Second-INFINITE", kMaxSubscriptionSeconds},
        {true, "Second-0", kMaxSubscriptionSeconds},
        {true, "Second--0", kMaxSubscriptionSeconds},
        {false, "", kDefaultSubscriptionSeconds},
        {true, "", kDefaultSubscriptionSeconds},
        {true, "Second-", kDefaultSubscriptionSeconds},
        {true, "Second-abc", kDefaultSubscriptionSeconds},
        {true, "1800", kDefaultSubscriptionSeconds},
        {true, "Second-1", kMinSubscriptionSeconds},
        {true, "Second-29", kMinSubscriptionSeconds},
        {true, "Second-30", 30},
        {true, "Second-1799", 1799},
        {true, "Second-1800", kMaxSubscriptionSeconds},
        {true, "Second-1801", kMaxSubscriptionSeconds},
        {true, "Second-86400", kMaxSubscriptionSeconds},
        {true, "Second-2147484", kMaxSubscriptionSeconds},
        {true, "Second-99999999999999999999999", kMaxSubscriptionSeconds},
        {true, "Second--5", kMinSubscriptionSeconds},
        {true, "Second--2147483649", kMinSubscriptionSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.seconds, ParseTimeoutHeader(c.present, c.value));
    }
}

TEST(GenaRequestParserTest, CallbackSubnet) {
    struct Case {
        const char* callback;
        const char* local;
        const char* mask;
        bool allowed;
    };
    // With a 24-bit mask, last octet 254 passes, but 0 and 255, the network and broadcast
    // addresses, don't. An empty or all-zero mask refuses, since a zero mask would put every
    // address in the subnet. Loopback passes without a mask, but only for a loopback callback. The
    // 31-bit mask leaves just two addresses, and the one with the host bit set is an ordinary host
    // there, so it is allowed.
    const Case cases[] = {
        {"10.77.0.2", "10.77.0.1", "255.255.255.0", true},
        {"10.77.0.254", "10.77.0.1", "255.255.255.0", true},
        {"10.78.0.2", "10.77.0.1", "255.255.255.0", false},
        {"8.8.8.8", "10.77.0.1", "255.255.255.0", false},
        {"10.77.0.0", "10.77.0.1", "255.255.255.0", false},
        {"10.77.0.255", "10.77.0.1", "255.255.255.0", false},
        {"10.77.1.5", "10.77.0.1", "255.255.0.0", true},
        {"10.77.0.2", "10.77.0.1", "", false},
        {"10.77.0.2", "10.77.0.1", "0.0.0.0", false},
        {"127.0.0.1", "127.0.0.1", "", true},
        {"10.77.0.2", "127.0.0.1", "", false},
        {"10.77.0.3", "10.77.0.2", "255.255.255.254", true},
        {"renderer", "10.77.0.1", "255.255.255.0", false},
        // Read as 10.77.0.2 by a decimal check but 8.77.0.2 by inet_aton.
        {"010.77.0.2", "10.77.0.1", "255.255.255.0", false},
        {"10.77.0.002", "10.77.0.1", "255.255.255.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.callback) + " via " + c.local + "/" + c.mask);
        EXPECT_EQ(c.allowed, IsCallbackAllowed(c.callback, c.local, c.mask));
    }
}

}  // namespace
