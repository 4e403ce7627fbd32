/*
 * Checks the parsing of GENA subscription headers and the rule for which callback addresses are
 * accepted. Three independent tables feed ParseCallbackHeader, ParseTimeoutHeader and
 * IsCallbackAllowed with plain strings, so no network is needed. Bad callbacks are expected to be
 * refused, while bad timeouts fall back to a default or are clamped. Each row runs under a trace
 * with its input, which identifies the row when a check fails.
 */
#include "cd_control/GenaRequestParser.h"

#include <gtest/gtest.h>

#include <string>

using namespace vrx_upnp::cd_control;

namespace {

TEST(GenaRequestParserTest, CallbackHeaders) {
    // The ip, port and path are compared only when ok is true, so refused rows leave them blank.
    struct Case {
        std::string value;
        bool ok;
        const char* ip;
        int port;
        const char* path;
    };
    const std::string longPath(300, 'a');
    // Four URLs pass and five are refused, although only the first is ever used. The last row
    // starts with a good 21-byte entry, and its filler takes the header 21 bytes past
    // kMaxCallbackHeaderBytes. In the control-character row the hex escape ends at the v, which is
    // not a hex digit, so the byte is 0x01.
    const Case cases[] = {
        {"<http://192.168.0.5:49152/evt>", true, "192.168.0.5", 49152, "/evt"},
        {"<HTTP://10.0.0.2:80/a/b?c=d>", true, "10.0.0.2", 80, "/a/b?c=d"},
        // Only the first URL is used.
        {"<http://10.0.0.2:1/x><http://10.0.0.3:2/y>", true, "10.0.0.2", 1, "/x"},
        {"<http://10.0.0.2:65535/>", true, "10.0.0.2", 65535, "/"},
        // No explicit port.
        {"<http://192.168.0.5/evt>", false, "", 0, ""},
        {"<http://192.168.0.5:/evt>", false, "", 0, ""},
        {"<http://192.168.0.5:0/evt>", false, "", 0, ""},
        {"<http://192.168.0.5:65536/evt>", false, "", 0, ""},
        {"<http://192.168.0.5:+80/evt>", false, "", 0, ""},
        {"<http://192.168.0.5:99999999999999999999/evt>", false, "", 0, ""},
        // Host names and malformed literals.
        {"<http://renderer.local:80/evt>", false, "", 0, ""},
        {"<http://192.168.0:80/evt>", false, "", 0, ""},
        {"<http://192.168.0.256:80/evt>", false, "", 0, ""},
        {"<http://[fe80::1]:80/evt>", false, "", 0, ""},
        // Scheme, brackets, blanks.
        {"<https://10.0.0.2:443/evt>", false, "", 0, ""},
        {"http://10.0.0.2:80/evt", false, "", 0, ""},
        {"<http://10.0.0.2:80/evt", false, "", 0, ""},
        {"<http://10.0.0.2:80/e vt>", false, "", 0, ""},
        {"<http://10.0.0.2:80/e\x01vt>", false, "", 0, ""},
        {"<http:/", false, "", 0, ""},
        {"", false, "", 0, ""},
        // Bounds: URL length, URL count, header length.
        {"<http://10.0.0.2:80/" + longPath + ">", false, "", 0, ""},
        {"<http://10.0.0.2:1/a><http://10.0.0.2:1/b><http://10.0.0.2:1/c><http://10.0.0.2:1/d>",
         true, "10.0.0.2", 1, "/a"},
        {"<http://10.0.0.2:1/a><http://10.0.0.2:1/b><http://10.0.0.2:1/c><http://10.0.0.2:1/d>"
         "<http://10.0.0.2:1/e>",
         false, "", 0, ""},
        {"<http://10.0.0.2:1/a>" + std::string(kMaxCallbackHeaderBytes, 'x'), false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A fresh target for each row, so a value left by an earlier row cannot make a later one
        // pass.
        stCallbackTarget target;
        ASSERT_EQ(c.ok, ParseCallbackHeader(c.value, target));
        if (c.ok) {
            EXPECT_EQ(c.ip, target.ip);
            EXPECT_EQ(c.port, target.port);
            EXPECT_EQ(c.path, target.path);
        }
    }
}

TEST(GenaRequestParserTest, Timeouts) {
    // The present flag separates a missing header from an empty one. Both are expected to give the
    // default.
    struct Case {
        bool present;
        const char* value;
        int seconds;
    };
    // A result of 0 stands for no expiry, and both "infinite" and "0" give it. Text that is not a
    // number gives the default, whereas a number out of range is clamped. So 29 and -5 rise to the
    // minimum, and 86401 drops to the maximum. 2147484 is the first whole number of seconds whose
    // milliseconds (2147484000) exceed a signed 32-bit integer, and the 23-digit and -2147483649
    // rows go past the integer range itself.
    const Case cases[] = {
        {true, "Second-300", 300},
        {true, "Second-infinite", 0},
        {true, "Second-0", 0},
        {false, "", kDefaultSubscriptionSeconds},
        {true, "", kDefaultSubscriptionSeconds},
        {true, "Second-", kDefaultSubscriptionSeconds},
        {true, "Second-abc", kDefaultSubscriptionSeconds},
        {true, "1800", kDefaultSubscriptionSeconds},
        {true, "Second-1", kMinSubscriptionSeconds},
        {true, "Second-29", kMinSubscriptionSeconds},
        {true, "Second-30", 30},
        {true, "Second-86400", 86400},
        {true, "Second-86401", kMaxSubscriptionSeconds},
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
    // The local address and mask describe the interface the request came in on, and the callback
    // is judged against that subnet.
    struct Case {
        const char* callback;
        const char* local;
        const char* mask;
        bool allowed;
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.callback) + " via " + c.local + "/" + c.mask);
        EXPECT_EQ(c.allowed, IsCallbackAllowed(c.callback, c.local, c.mask));
    }
}

}  // namespace
