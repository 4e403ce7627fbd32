/*
 * Checks the edits made to DeviceDescription.xml on disk, namely a newly created UDN and a changed
 * friendly name. Each file test writes a generated description into its own temporary folder, runs
 * one edit and compares the whole file with a newly generated expected text. That way, damage
 * outside the edited element is noticed as well. The tests also look at what surrounds the edit:
 * file mode, leftover files, and unchanged content after a failure.
 */
#include "cd_discovery/DescriptionFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "cd_discovery/DiscoveryResult.h"
#include "tests/cd_discovery/DescriptionFixture.h"

namespace cdd = vrx_upnp::cd_discovery;

namespace {

// Skips names that start with a dot, which covers "." and ".." but also hidden files. A folder
// that cannot be opened counts as 0, so the expected 1 also proves that the folder was readable.
int FilesIn(const std::string& folder) {
    int count = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') {
                ++count;
            }
        }
        ::closedir(dir);
    }
    return count;
}

TEST(DescriptionFileTest, ReplaceElementText) {
    std::string text = "<a><UDN>old</UDN></a>";
    EXPECT_TRUE(cdd::ReplaceElementText(text, "<UDN>", "</UDN>", "uuid:x"));
    EXPECT_EQ("<a><UDN>uuid:x</UDN></a>", text);
    // The tags are in the wrong order, the closing tag is missing, or both are absent. In these
    // cases the text must stay exactly as it was.
    for (const char* bad : {"<a></UDN><UDN></a>", "<a><UDN></a>", "<a></a>"}) {
        std::string t = bad;
        EXPECT_FALSE(cdd::ReplaceElementText(t, "<UDN>", "</UDN>", "v"));
        EXPECT_EQ(bad, t);
    }
}

TEST(DescriptionFileTest, EmptyUdnGetsAFreshVersion4Uuid) {
    vrx_test::TempFolder folder;
    const std::string file = folder.Path() + "/DeviceDescription.xml";
    // The mode is then set to 0640, which differs from the usual default, so the check further
    // down can tell whether the edit preserved it.
    ASSERT_TRUE(vrx_test::WriteFile(file, vrx_test::DeviceDescriptionXml("", "Den")));
    ::chmod(file.c_str(), 0640);
    std::string udn;
    ASSERT_EQ(0, cdd::ModifyDescriptionByCreatingUDN(folder.Path(), udn));
    // The fixed 4 is the UUID version, and the [89ab] digit carries the variant bits.
    EXPECT_TRUE(std::regex_match(
        udn,
        std::regex("uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << udn;
    EXPECT_EQ(vrx_test::DeviceDescriptionXml(udn, "Den"), vrx_test::ReadFile(file));
    struct stat st;
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(1, FilesIn(folder.Path()));  // no temporary file left

    // The UDN in the file is no longer empty at this point, yet a second call must still come back
    // with a different one.
    std::string second;
    ASSERT_EQ(0, cdd::ModifyDescriptionByCreatingUDN(folder.Path(), second));
    EXPECT_NE(udn, second);
}

TEST(DescriptionFileTest, FriendlyNameIsWrittenEscaped) {
    vrx_test::TempFolder folder;
    const std::string file = folder.Path() + "/DeviceDescription.xml";
    ASSERT_TRUE(vrx_test::WriteFile(file, vrx_test::DeviceDescriptionXml("uuid:1", "Den")));
    ASSERT_EQ(0, cdd::ModifyDescriptionByFriendName("Kitchen & <Hall>", folder.Path()));
    // The fixture inserts names verbatim, so the expected text has to be given already escaped.
    EXPECT_EQ(vrx_test::DeviceDescriptionXml("uuid:1", "Kitchen &amp; &lt;Hall&gt;"),
              vrx_test::ReadFile(file));
    EXPECT_EQ(1, FilesIn(folder.Path()));
}

TEST(DescriptionFileTest, Failures) {
    vrx_test::TempFolder folder;
    std::string udn;
    // An empty folder name is expected to give kDiscoveryFileError, while a missing file or a
    // missing element gives 1 below.
    EXPECT_EQ(cdd::kDiscoveryFileError, cdd::ModifyDescriptionByCreatingUDN("", udn));
    EXPECT_EQ(cdd::kDiscoveryFileError, cdd::ModifyDescriptionByFriendName("n", ""));
    EXPECT_EQ(1, cdd::ModifyDescriptionByCreatingUDN(folder.Path(), udn));  // no file
    const std::string file = folder.Path() + "/DeviceDescription.xml";
    ASSERT_TRUE(vrx_test::WriteFile(file, "<root><device></device></root>"));
    EXPECT_EQ(1, cdd::ModifyDescriptionByCreatingUDN(folder.Path(), udn));
    EXPECT_EQ(1, cdd::ModifyDescriptionByFriendName("n", folder.Path()));
    // The same variable went through all the failing calls, so this shows that none of them handed
    // out a UDN that was never saved.
    EXPECT_TRUE(udn.empty());
    EXPECT_EQ("<root><device></device></root>", vrx_test::ReadFile(file));
}

}  // namespace
