/*
 * Checks the SSDP text and decisions built by the cd_discovery functions: announcement, goodbye
 * and search-reply messages, which targets answer a search, which multicast groups are used, and
 * how long an answer waits. No test opens a socket or reads a clock; date, address, port and
 * random draw are passed in, so results are repeatable. Message tests compare whole strings, so
 * header order, spacing and line endings are part of the contract. The remaining tests mostly walk
 * tables of inputs and expected results.
 */
#include "cd_discovery/SSDPMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace cdd = vrx_upnp::cd_discovery;

namespace {

// Passed to the formatters as finished text and expected back unchanged in the DATE header.
constexpr char kDate[] = "Fri, 25 Dec 2026 01:02:03 GMT";
constexpr char kUdn[] = "uuid:0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

// Has two different service types, so a search for all targets must list both and keep their
// order.
cdd::DeviceInfo Device() {
    cdd::DeviceInfo d;
    d.udn = kUdn;
    d.deviceType = "urn:schemas-upnp-org:device:MediaServer:1";
    d.serviceTypes = {"urn:schemas-upnp-org:service:ContentDirectory:1",
                      "urn:schemas-upnp-org:service:ConnectionManager:1"};
    return d;
}

// The USN joins the UDN and the NT with "::", except when both are equal; then the UDN stands
// alone, as the second check shows. The path is given without a leading slash, and the formatter
// puts one between port and path.
TEST(SSDPMessagesTest, AliveLinesInOrder) {
    EXPECT_EQ(
        "NOTIFY * HTTP/1.1\r\n"
        "HOST: 239.255.255.250:1900\r\n"
        "CACHE-CONTROL: max-age=1800\r\n"
        "DATE: Fri, 25 Dec 2026 01:02:03 GMT\r\n"
        "LOCATION: http://10.77.0.1:4004/desc/dev.xml\r\n"
        "NT: upnp:rootdevice\r\n"
        "NTS: ssdp:alive\r\n"
        "SERVER: KLP, UPnP/1.0, Corvita UPnP SDK/1.0\r\n"
        "USN: uuid:0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b::upnp:rootdevice\r\n"
        "\r\n",
        cdd::FormAliveMessage(cdd::kSsdpGroup, 1800, kDate, "10.77.0.1", 4004, "desc/dev.xml",
                              "upnp:rootdevice", kUdn));
    // NT equal to the UDN: the bare UDN as USN.
    EXPECT_NE(std::string::npos,
              cdd::FormAliveMessage(cdd::kSsdpGroup, 1, kDate, "ip", 1, "d", kUdn, kUdn)
                  .find(std::string("\r\nUSN: ") + kUdn + "\r\n\r\n"));
}

// A goodbye carries no CACHE-CONTROL, LOCATION or SERVER line. NT equals the UDN here, so the USN
// is again the bare UDN.
TEST(SSDPMessagesTest, ByeByeLinesInOrder) {
    EXPECT_EQ(
        "NOTIFY * HTTP/1.1\r\n"
        "HOST: 239.255.255.177:1900\r\n"
        "DATE: Fri, 25 Dec 2026 01:02:03 GMT\r\n"
        "NT: uuid:0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b\r\n"
        "NTS: ssdp:byebye\r\n"
        "USN: uuid:0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b\r\n"
        "\r\n",
        cdd::FormByeByeMessage(cdd::kSsdpSecondGroup, kDate, kUdn, kUdn));
}

// The caller passes no max-age, so 1810 comes from the formatter itself. ST repeats the target
// being answered, and EXT has an empty value but keeps the space after its colon.
TEST(SSDPMessagesTest, SearchResponseLinesInOrder) {
    EXPECT_EQ(
        "HTTP/1.1 200 OK\r\n"
        "CACHE-CONTROL: max-age=1810\r\n"
        "DATE: Fri, 25 Dec 2026 01:02:03 GMT\r\n"
        "EXT: \r\n"
        "LOCATION: http://10.78.0.1:4005/desc/dev.xml\r\n"
        "SERVER: KLP, UPnP/1.0, Corvita UPnP SDK/1.0\r\n"
        "ST: urn:schemas-upnp-org:service:ContentDirectory:1\r\n"
        "USN: uuid:0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b::urn:schemas-upnp-org:service:"
        "ContentDirectory:1\r\n"
        "Content-Length: 0\r\n"
        "\r\n",
        cdd::FormSearchResponse(kDate, "10.78.0.1", 4005, "desc/dev.xml",
                                "urn:schemas-upnp-org:service:ContentDirectory:1", kUdn));
}

// The vectors are compared element by element, so the order for "ssdp:all" matters: root device,
// UDN, device type, then services as stored. Any other recognised target yields just itself, and
// an unmatched one yields an empty list, meaning nothing to answer.
TEST(SSDPMessagesTest, SearchTargetsPerStForm) {
    const cdd::DeviceInfo d = Device();
    struct Case {
        std::string st;
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases = {
        {"ssdp:all",
         {"upnp:rootdevice", kUdn, d.deviceType, d.serviceTypes.front(), d.serviceTypes.back()}},
        {"upnp:rootdevice", {"upnp:rootdevice"}},
        {kUdn, {kUdn}},
        {d.deviceType, {d.deviceType}},
        {d.serviceTypes.back(), {d.serviceTypes.back()}},
        {"urn:schemas-upnp-org:service:Unknown:1", {}},
        {"SSDP:ALL", {}},  // compared exactly
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.st);
        EXPECT_EQ(c.targets, cdd::SearchTargets(d, c.st));
    }
}

// The setting holds the type without its version, while the device type ends in ":1". A match adds
// the second group after the default one; an empty setting matches nothing, leaving only the
// default group.
TEST(SSDPMessagesTest, GroupsOfTheFileTransferServerType) {
    const std::string made = "urn:schemas-example-org:device:FileTransferServer";
    struct Case {
        std::string deviceType;
        std::string setting;
        bool second;
    };
    const std::vector<Case> cases = {
        {"urn:schemas-upnp-org:device:MediaServer:1", cdd::kDefaultFileTransferServerType, false},
        {std::string(cdd::kDefaultFileTransferServerType) + ":1",
         cdd::kDefaultFileTransferServerType, true},
        {made + ":1", made, true},
        // The setting replaces the default, it does not add to it.
        {std::string(cdd::kDefaultFileTransferServerType) + ":1", made, false},
        {made + ":1", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceType + " / " + c.setting);
        std::vector<std::string> groups{"239.255.255.250"};
        if (c.second) {
            groups.push_back("239.255.255.177");
        }
        EXPECT_EQ(groups, cdd::AnnouncementGroups(c.deviceType, c.setting));
    }
}

TEST(SSDPMessagesTest, FileTransferServerTypeForm) {
    struct Case {
        std::string urn;
        bool valid;
    };
    // The form is "urn:", a non-empty domain, then ":device:FileTransferServer" with no version.
    // Spaces, control characters and DEL in the domain are rejected. The NUL case needs its
    // explicit length of 33, because a plain literal would end at "urn:a".
    const std::vector<Case> cases = {
        {"urn:schemas-corvita-com:device:FileTransferServer", true},
        {"urn:x:device:FileTransferServer", true},
        {"urn::device:FileTransferServer", false},  // no domain
        {"urn:device:FileTransferServer", false},
        {"URN:x:device:FileTransferServer", false},
        {"urn:x:device:FileTransferServer:1", false},
        {"urn:a b:device:FileTransferServer", false},
        {"urn:a\r\nX:device:FileTransferServer", false},
        {"urn:a\x7f:device:FileTransferServer", false},
        {std::string("urn:a\0b:device:FileTransferServer", 33), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.urn);
        EXPECT_EQ(c.valid, cdd::IsFileTransferServerType(c.urn));
    }
}

TEST(SSDPMessagesTest, SearchAnswersAreSpreadOverAtMostAHundredMilliseconds) {
    using std::chrono::milliseconds;
    const std::uint32_t kMaxDraw = 0xffffffffu;
    struct Case {
        const char* mx;
        std::uint32_t draw;
        milliseconds delay;
    };
    // With a positive MX the delay is the draw modulo 101, so both 0 and 100 can occur: 57 stays
    // 57, 101 and 202 become 0. A larger MX doesn't widen the range. Zero, negative, non-numeric
    // or too large MX text gives no delay; 2147483647 is still accepted.
    for (const Case& c : std::vector<Case>{{"0", kMaxDraw, milliseconds(0)},
                                           {"1", 0, milliseconds(0)},
                                           {"1", 100, milliseconds(100)},
                                           {"1", 101, milliseconds(0)},
                                           {"3", 100, milliseconds(100)},
                                           {"3", 202, milliseconds(0)},
                                           {"5", 57, milliseconds(57)},
                                           {"120", 100, milliseconds(100)},
                                           {"2147483647", 100, milliseconds(100)},
                                           {"99999999999999", 100, milliseconds(0)},
                                           {"-1", 100, milliseconds(0)},
                                           {"1.5", 100, milliseconds(0)},
                                           {" 3", 100, milliseconds(0)},
                                           {"two", 100, milliseconds(0)},
                                           {"", 100, milliseconds(0)}}) {
        SCOPED_TRACE(std::string(c.mx) + " draw " + std::to_string(c.draw));
        EXPECT_EQ(c.delay, cdd::SearchAnswerDelay(c.mx, c.draw));
    }
    // Covers both sides of the wrap at 101 and the largest draw, where 4294967295 modulo 101 is
    // 67.
    for (std::uint32_t draw : {0u, 1u, 99u, 100u, 101u, 12345u, kMaxDraw}) {
        EXPECT_LE(cdd::SearchAnswerDelay("3", draw), cdd::kMaxSearchAnswerSpread);
    }
    EXPECT_EQ(milliseconds(100), cdd::kMaxSearchAnswerSpread);
}

}  // namespace
