// test-labels: threaded
#include "apps/mediahost/catalog/MediaIndex.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/mediahost/MediaFiles.h"

namespace mediahost {
namespace {

using vrx_test::MakeTempDir;
using vrx_test::RemoveTree;

void Touch(const std::string& path) {
    std::ofstream(path) << "not audio";
}

// One folder of one batch and one file more, and a subfolder: an
// interrupt after the first batch keeps exactly that batch, and the next
// scan reads only the rest.
TEST(MediaIndexInterruptTest, InterruptKeepsWholeBatchesAndTheNextScanResumes) {
    std::string dir = MakeTempDir("vrx_interrupt_");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(0, ::mkdir((dir + "/media").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir + "/media/sub").c_str(), 0755));
    const int files = static_cast<int>(MediaIndex::kStoreBatch) + 1;
    for (int i = 0; i < files; ++i) {
        Touch(dir + "/media/t" + std::to_string(i) + ".mp3");
    }
    Touch(dir + "/media/sub/last.mp3");
    char real[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath((dir + "/media").c_str(), real));
    std::string error;
    {
        MediaIndex index;
        ASSERT_TRUE(index.Open(dir + "/index.db", real, error)) << error;
        std::vector<ScanStats> reports;
        index.SetProgress([&](const ScanStats& stats) {
            reports.push_back(stats);
            index.Interrupt();
        });
        ScanStats stats = index.Scan();
        EXPECT_TRUE(stats.interrupted);
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(files, reports[0].found);
        EXPECT_EQ(static_cast<int>(MediaIndex::kStoreBatch),
                  reports[0].probed + reports[0].unreadable);
        EXPECT_EQ(static_cast<int>(MediaIndex::kStoreBatch), stats.probed + stats.unreadable);
        MediaObject object;
        EXPECT_FALSE(index.GetByPath("/sub/last.mp3", object));
        // Interrupted for good: a later scan returns at once.
        EXPECT_TRUE(index.Scan().interrupted);
    }
    MediaIndex again;
    ASSERT_TRUE(again.Open(dir + "/index.db", real, error)) << error;
    ScanStats rest = again.Scan();
    EXPECT_FALSE(rest.interrupted);
    EXPECT_EQ(static_cast<int>(MediaIndex::kStoreBatch), rest.unchanged);
    EXPECT_EQ(2, rest.probed + rest.unreadable);  // the batch's next file and sub/last.mp3
    MediaObject object;
    EXPECT_TRUE(again.GetByPath("/sub/last.mp3", object));
    RemoveTree(dir);
}

}  // namespace
}  // namespace mediahost
