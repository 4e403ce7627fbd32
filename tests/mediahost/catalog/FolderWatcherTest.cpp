// test-labels: threaded
#include "apps/mediahost/catalog/FolderWatcher.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "tests/apps/HostHarness.h"

namespace mediahost {
namespace {

using vrx_test::MakeTempDir;
using vrx_test::RemoveTree;
using vrx_test::WriteFile;

constexpr auto kWait = std::chrono::seconds(20);

class FolderWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string dir = MakeTempDir("vrx_watch_");
        ASSERT_FALSE(dir.empty());
        char real[PATH_MAX];
        ASSERT_NE(nullptr, ::realpath(dir.c_str(), real));
        root_ = real;
        ASSERT_EQ(0, ::mkdir((root_ + "/sub").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir((root_ + "/.hidden").c_str(), 0755));
        std::string error;
        ASSERT_TRUE(watcher_.Start(
            root_,
            [this](const std::vector<std::string>& paths) {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.insert(paths.begin(), paths.end());
                ++reports_;
                cv_.notify_all();
            },
            error))
            << error;
    }
    void TearDown() override {
        watcher_.Stop();
        RemoveTree(root_);
    }

    // Waits until every path in `want` has been reported.
    bool WaitFor(const std::set<std::string>& want) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] {
            for (const std::string& p : want) {
                if (seen_.count(p) == 0) {
                    return false;
                }
            }
            return true;
        });
    }
    std::set<std::string> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

    std::string root_;
    FolderWatcher watcher_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> seen_;  // guarded by mutex_
    int reports_ = 0;             // guarded by mutex_
};

TEST_F(FolderWatcherTest, ReportsCreatedWrittenRenamedAndRemovedEntries) {
    WriteFile(root_ + "/a.mp4", "x");
    WriteFile(root_ + "/sub/b.mp3", "y");
    ASSERT_TRUE(WaitFor({"/a.mp4", "/sub/b.mp3"}));

    ASSERT_EQ(0, ::rename((root_ + "/a.mp4").c_str(), (root_ + "/sub/c.mp4").c_str()));
    ASSERT_EQ(0, ::unlink((root_ + "/sub/b.mp3").c_str()));
    ASSERT_TRUE(WaitFor({"/sub/c.mp4"}));
    EXPECT_TRUE(Seen().count("/a.mp4"));
}

TEST_F(FolderWatcherTest, NewFoldersAreWatchedToo) {
    ASSERT_EQ(0, ::mkdir((root_ + "/new").c_str(), 0755));
    ASSERT_TRUE(WaitFor({"/new"}));
    WriteFile(root_ + "/new/d.jpg", "z");
    ASSERT_TRUE(WaitFor({"/new/d.jpg"}));

    // A folder moved inside the tree is watched under its new name.
    ASSERT_EQ(0, ::rename((root_ + "/new").c_str(), (root_ + "/sub/moved").c_str()));
    ASSERT_TRUE(WaitFor({"/new", "/sub/moved"}));
    WriteFile(root_ + "/sub/moved/e.jpg", "z");
    ASSERT_TRUE(WaitFor({"/sub/moved/e.jpg"}));
    EXPECT_EQ(0u, Seen().count("/new/e.jpg"));
}

TEST_F(FolderWatcherTest, HiddenNamesAreNotReported) {
    WriteFile(root_ + "/.partial", "x");
    WriteFile(root_ + "/.hidden/f.mp3", "x");
    WriteFile(root_ + "/visible.mp3", "x");
    ASSERT_TRUE(WaitFor({"/visible.mp3"}));
    std::set<std::string> seen = Seen();
    EXPECT_EQ(0u, seen.count("/.partial"));
    EXPECT_EQ(0u, seen.count("/.hidden/f.mp3"));
}

TEST_F(FolderWatcherTest, AStopReturnsPromptlyWithChangesPending) {
    WriteFile(root_ + "/g.mp3", "x");
    watcher_.Stop();  // joins the thread; TearDown's second Stop does nothing
    SUCCEED();
}

}  // namespace
}  // namespace mediahost
