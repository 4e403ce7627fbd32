/*
 * Exercises DeviceFolder by writing a UPnP device folder to a temporary directory and reading the
 * resulting files back from disk. The fixture gives each test its own directory, removed
 * afterwards, so state passes between DeviceFolder objects only when one test writes to the same
 * folder repeatedly. That is how the tests show the UDN being recovered from an earlier
 * description. Parsing of a stored UDN and the size limits of the icon generator are also checked
 * directly, without touching the disk.
 */
#include "apps/mediahost/dlna/DeviceFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "apps/mediahost/dlna/IconImage.h"
#include "apps/mediahost/dlna/ServiceDescriptions.h"
#include "tests/apps/HostHarness.h"
#include "utils/XmlParser.h"

namespace mediahost {
namespace {

using vrx_test::MakeTempDir;
using vrx_test::ReadFile;
using vrx_test::RemoveTree;

bool WellFormed(const std::string& xml) {
    vrx_upnp::utils::XmlParser p;
    return vrx_upnp::utils::XmlParserGetDomMA(xml, p) == 1;
}

class DeviceFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir("vrx_device_");
        // An empty path would turn folder_ into /state/device at the filesystem root, so a fatal
        // failure here keeps the test body from running.
        ASSERT_FALSE(dir_.empty());
        // Neither state nor device is created here, so Write has to make both levels itself.
        folder_ = dir_ + "/state/device";
    }
    void TearDown() override { RemoveTree(dir_); }
    std::string dir_, folder_;
};

TEST_F(DeviceFolderTest, WritesEveryFileTheFrameworkServes) {
    DeviceFolder device;
    std::string error;
    // The name holds &, < and >, which would break the XML unless Write escapes them; the parse
    // and the friendlyName check below both depend on that.
    ASSERT_TRUE(device.Write(folder_, "Den & <Kitchen>", error)) << error;
    std::string desc = ReadFile(folder_ + "/DeviceDescription.xml");
    EXPECT_TRUE(WellFormed(desc)) << desc;
    EXPECT_NE(std::string::npos,
              desc.find("<friendlyName>Den &amp; &lt;Kitchen&gt;</friendlyName>"));
    EXPECT_NE(std::string::npos,
              desc.find("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"));
    EXPECT_NE(std::string::npos, desc.find("<UDN>" + device.Udn() + "</UDN>"));
    // 41 is the 5 characters of "uuid:" plus the 36 of a hyphenated UUID.
    EXPECT_EQ(41u, device.Udn().size());
    EXPECT_NE(std::string::npos, desc.find("<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC>"));
    EXPECT_NE(std::string::npos,
              desc.find("<controlURL>/MediaServer/ContentDirectory/control</controlURL>"));

    for (const char* scpd : {"ContentDirectory_1.xml", "ConnectionManager_1.xml"}) {
        SCOPED_TRACE(scpd);
        std::string text = ReadFile(folder_ + "/" + scpd);
        EXPECT_TRUE(WellFormed(text));
        EXPECT_NE(std::string::npos,
                  text.find("<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"));
    }
    EXPECT_NE(std::string::npos,
              ReadFile(folder_ + "/ContentDirectory_1.xml")
                  .find("<stateVariable sendEvents=\"yes\"><name>SystemUpdateID</name>"));

    // The icons are real pictures of the announced size.
    for (const char* icon : {"icon48.png", "icon120.png"}) {
        SCOPED_TRACE(icon);
        std::string path = folder_ + "/MediaServer/" + icon;
        ASSERT_EQ(0, ::access(path.c_str(), R_OK));
        std::string size = std::string(icon).find("48") != std::string::npos ? "48x48" : "120x120";
        // The s=x and p=0 options make ffprobe print just the width and height joined by x, so a
        // 48 pixel icon yields "48x48" and a newline. The output goes beside the state folder,
        // leaving the served files untouched.
        std::string cmd = "ffprobe -v error -show_entries stream=width,height -of csv=s=x:p=0 '" +
                          path + "' > '" + dir_ + "/probe.txt'";
        ASSERT_EQ(0, std::system(cmd.c_str()));
        EXPECT_EQ(size + "\n", ReadFile(dir_ + "/probe.txt"));
    }
}

TEST_F(DeviceFolderTest, TheUdnSurvivesARewriteAndANewName) {
    DeviceFolder first;
    std::string error;
    ASSERT_TRUE(first.Write(folder_, "One", error)) << error;
    // A separate object shares no memory with the first, so an equal UDN can only have come from
    // the description already in the folder.
    DeviceFolder second;
    ASSERT_TRUE(second.Write(folder_, "Two", error)) << error;
    EXPECT_EQ(first.Udn(), second.Udn());
    EXPECT_NE(std::string::npos,
              ReadFile(folder_ + "/DeviceDescription.xml").find("<friendlyName>Two<"));

    // A folder whose description lost its UDN gets a fresh one.
    vrx_test::WriteFile(folder_ + "/DeviceDescription.xml", "<root><UDN>bogus</UDN></root>");
    DeviceFolder third;
    ASSERT_TRUE(third.Write(folder_, "Three", error)) << error;
    EXPECT_NE(first.Udn(), third.Udn());
    EXPECT_EQ(0u, third.Udn().find("uuid:"));
}

TEST_F(DeviceFolderTest, LongNamesAreCutAtACharacterBoundary) {
    std::string name;
    // Stops at exactly 100 bytes, which is 50 characters.
    while (name.size() < 100) {
        name += "\xC3\xA9";  // two bytes each
    }
    DeviceFolder device;
    std::string error;
    ASSERT_TRUE(device.Write(folder_, name, error)) << error;
    EXPECT_LE(device.FriendlyName().size(), DeviceFolder::kMaxFriendlyName);
    // Every character takes two bytes, so an odd length would mean the cut had split one and left
    // invalid UTF-8.
    EXPECT_EQ(0u, device.FriendlyName().size() % 2);
    EXPECT_EQ(0u, DeviceFolder::DefaultFriendlyName().find("Tessaryn on "));
}

TEST_F(DeviceFolderTest, ExistingUdnAcceptsOnlyWellFormedValues) {
    EXPECT_EQ("uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
              DeviceFolder::ExistingUdn("<UDN>uuid:0f8fad5b-d9cb-469f-a165-70867728950e</UDN>"));
    // In order: an empty value, a truncated UUID, a missing uuid: prefix, stray markup after a
    // valid value, a closing tag that comes before the opening one, and empty input. Each must
    // give an empty string, not a partial value.
    for (const char* bad : {"<UDN></UDN>", "<UDN>uuid:0f8fad5b</UDN>",
                            "<UDN>0f8fad5b-d9cb-469f-a165-70867728950e</UDN>",
                            "<UDN>uuid:0f8fad5b-d9cb-469f-a165-70867728950e<x/></UDN>",
                            "</UDN><UDN>uuid:0f8fad5b-d9cb-469f-a165-70867728950e", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ("", DeviceFolder::ExistingUdn(bad));
    }
    // Zero and one past kMaxSize sit just outside the accepted range, and both report failure as
    // an empty string.
    EXPECT_EQ("", IconImage::Png(0));
    EXPECT_EQ("", IconImage::Png(IconImage::kMaxSize + 1));
}

}  // namespace
}  // namespace mediahost
