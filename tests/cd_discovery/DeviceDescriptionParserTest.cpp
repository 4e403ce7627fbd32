/*
 * Checks how a description document is turned into a DeviceInfo record: which values are copied as
 * written, which are converted, and what the caller gets when the document can't be used. The
 * tests feed XML text to the parser, mostly through one helper that supplies an empty record, and
 * then compare the record's fields. The parser returns 1 on success and -1 on failure.
 */
#include "cd_discovery/DeviceDescriptionParser.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cd_discovery/DescriptionFixture.h"
#include "tests/support/LogCapture.h"

namespace cdd = vrx_upnp::cd_discovery;

namespace {

// The record is returned even when parsing fails, so a test can check that nothing was filled in.
boost::shared_ptr<cdd::DeviceInfo> Parse(const std::string& xml, int* result = nullptr) {
    boost::shared_ptr<cdd::DeviceInfo> info(new cdd::DeviceInfo());
    const int r = cdd::XMLParseDeviceDescription(xml, info);
    if (result != nullptr) {
        *result = r;
    }
    return info;
}

TEST(DeviceDescriptionParserTest, ReadsTheRootDeviceOnly) {
    int result = 0;
    auto info = Parse(vrx_test::DeviceDescriptionXml("uuid:1234", "  Den Shelf "), &result);
    EXPECT_EQ(1, result);
    EXPECT_EQ(vrx_test::kDeviceType, info->deviceType);
    EXPECT_EQ("  Den Shelf ", info->friendlyName);  // untrimmed
    EXPECT_EQ("uuid:1234", info->udn);
    EXPECT_EQ(0, info->maxAge);
    // Both lists keep document order, which is what pairs a service type with its SCPD URL.
    EXPECT_EQ((std::list<std::string>{vrx_test::kCdsType, vrx_test::kCmsType}), info->serviceTypes);
    EXPECT_EQ((std::list<std::string>{"cds.xml", "cms.xml"}), info->scpdUrls);
    ASSERT_EQ(1u, info->icons.size());
    const cdd::CDDeviceIcon& icon = *info->icons.front();
    EXPECT_EQ("image/png", icon.mimetype);
    EXPECT_EQ("48", icon.width);
    EXPECT_EQ("48", icon.height);
    EXPECT_EQ("24", icon.depth);
    EXPECT_EQ("icons/sm.png", icon.url);
}

TEST(DeviceDescriptionParserTest, MaxAgeIsStrictSecondsStoredAsMilliseconds) {
    struct Case {
        const char* text;
        int expected;
        bool logged;
    };
    // The limit comes from storing milliseconds in an int: 2147483 becomes 2147483000, which fits
    // below 2147483647, while 2147484 would become 2147484000. A rejected value leaves 0, the same
    // as a valid "0", so the log line is what tells the two apart.
    const std::vector<Case> cases = {
        {"100", 100000, false},   {"+7", 7000, false},
        {"0", 0, false},          {"2147483", 2147483000, false},
        {"2147484", 0, true},     {"10s", 0, true},
        {" 100", 0, true},        {"-5", 0, true},
        {"99999999999", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new capture for each row keeps an earlier row's message from counting for this one.
        vrx_test::LogCapture log;
        auto info = Parse(vrx_test::DeviceDescriptionXml("uuid:1", "n", c.text));
        EXPECT_EQ(c.expected, info->maxAge);
        EXPECT_EQ(c.logged, log.Contains("Error in Getting the max-age value"));
    }
}

TEST(DeviceDescriptionParserTest, UrlsWithoutLeadingSlashStayAsWritten) {
    const std::string xml =
        "<root><device><deviceType>t</deviceType><iconList><icon><url>a/b.png</url></icon>"
        "<icon><url>//c.png</url></icon></iconList><serviceList><service><serviceType>s"
        "</serviceType><SCPDURL>x.xml</SCPDURL></service><service><serviceType>s2</serviceType>"
        "</service></serviceList></device></root>";
    auto info = Parse(xml);
    ASSERT_EQ(2u, info->icons.size());
    EXPECT_EQ("a/b.png", info->icons.front()->url);
    // Just one leading slash is dropped, so the second of the two stays.
    EXPECT_EQ("/c.png", info->icons.back()->url);
    // A service without SCPDURL leaves the lists of different lengths.
    EXPECT_EQ(2u, info->serviceTypes.size());
    // Code that walks both lists in step has to stop at the shorter one.
    EXPECT_EQ(1u, info->scpdUrls.size());
}

TEST(DeviceDescriptionParserTest, UnusableDocumentsFail) {
    // The inputs cover empty text, text that isn't XML, a root without a device, with and without
    // text, and an unclosed document.
    for (const char* xml : {"", "not xml", "<root/>", "<root>text</root>", "<root><device>"}) {
        SCOPED_TRACE(xml);
        int result = 0;
        auto info = Parse(xml, &result);
        EXPECT_EQ(-1, result);
        EXPECT_TRUE(info->deviceType.empty());
    }
}

TEST(DeviceDescriptionParserTest, NullRecordGetsANewOne) {
    // The pointer is passed by reference, so the parser can put a record of its own into an empty
    // one.
    boost::shared_ptr<cdd::DeviceInfo> info;
    EXPECT_EQ(1,
              cdd::XMLParseDeviceDescription(vrx_test::DeviceDescriptionXml("uuid:9", "n"), info));
    ASSERT_TRUE(info);
    EXPECT_EQ("uuid:9", info->udn);
}

}  // namespace
