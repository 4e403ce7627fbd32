// test-labels: threaded
#include "apps/mediahost/catalog/MediaIndex.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/mediahost/catalog/ProbeHelperPool.h"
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

// The names of the files opened in a folder, from its inotify events.
class OpenedFiles {
  public:
    explicit OpenedFiles(const std::string& dir)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN)) {}
    ~OpenedFiles() { ::close(fd_); }
    bool Watching() const { return watch_ >= 0; }
    // Takes the events queued, waiting up to `wait` for the first.
    void Read(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
            return;
        }
        alignas(inotify_event) char buf[64 * 1024];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                // Copied out: a cast of the buffer breaks the alignment rule on ARM.
                inotify_event e;
                std::memcpy(&e, buf + at, sizeof e);
                if (e.len > 0) {
                    names_.insert(std::string(buf + at + sizeof e));
                }
                at += static_cast<ssize_t>(sizeof e + e.len);
            }
        }
    }
    size_t Count() const { return names_.size(); }

  private:
    int fd_;
    int watch_;
    std::set<std::string> names_;
};

// While a batch is being stored the probe threads read on, but no further
// than kProbeAhead files past the batches stored.
TEST(MediaIndexInterruptTest, ReadsAheadOfStoringUpToItsBound) {
    std::string dir = MakeTempDir("vrx_interrupt_");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(0, ::mkdir((dir + "/media").c_str(), 0755));
    const size_t bound = MediaIndex::kStoreBatch + MediaIndex::kProbeAhead;
    for (size_t i = 0; i < bound + MediaIndex::kStoreBatch; ++i) {
        Touch(dir + "/media/t" + std::to_string(i) + ".mp3");
    }
    char real[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath((dir + "/media").c_str(), real));
    OpenedFiles opened(real);
    ASSERT_TRUE(opened.Watching());
    std::string error;
    MediaIndex index;
    ASSERT_TRUE(index.Open(dir + "/index.db", real, error)) << error;
    index.SetProgress([&](const ScanStats&) {
        // The first batch is stored; held here, the threads read on to the bound.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (opened.Count() < bound && std::chrono::steady_clock::now() < until) {
            opened.Read(std::chrono::milliseconds(100));
        }
        index.Interrupt();
    });
    EXPECT_TRUE(index.Scan().interrupted);
    opened.Read(std::chrono::milliseconds(0));
    EXPECT_EQ(bound, opened.Count());
    RemoveTree(dir);
}

// Interrupt reaches a helper that hangs: the scan ends without waiting
// out the answer time, the files being read are left out, and the next
// scan reads them.
TEST(MediaIndexInterruptTest, InterruptEndsTheWaitOnAHangingHelper) {
    std::string dir = MakeTempDir("vrx_interrupt_");
    ASSERT_FALSE(dir.empty());
    std::string media = vrx_test::CopyMediaFolder(dir);
    ASSERT_FALSE(media.empty());
    char real[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(media.c_str(), real));
    std::string hang = dir + "/hang";
    vrx_test::WriteFile(hang, "#!/bin/sh\nexec sleep 600\n");
    ::chmod(hang.c_str(), 0755);
    // Longer than any test runs: only the interrupt can end the wait.
    ProbeHelperPool::Shared().SetProgram(hang, std::chrono::minutes(10));
    std::string error;
    {
        MediaIndex index;
        ASSERT_TRUE(index.Open(dir + "/index.db", real, error, dir + "/art")) << error;
        ScanStats stats;
        std::thread scan([&] { stats = index.Scan(); });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ProbeHelperPool::Shared().Running() == 0 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(0u, ProbeHelperPool::Shared().Running());
        index.Interrupt();
        scan.join();
        EXPECT_TRUE(stats.interrupted);
        EXPECT_EQ(0, stats.probed + stats.unreadable);
        EXPECT_EQ(0u, ProbeHelperPool::Shared().Running());
        MediaObject object;
        EXPECT_FALSE(index.GetByPath("/Music/song.mp3", object));
    }
    ProbeHelperPool::Shared().SetProgram(vrx_test::TestProbeHelper());
    MediaIndex again;
    ASSERT_TRUE(again.Open(dir + "/index.db", real, error, dir + "/art")) << error;
    EXPECT_FALSE(again.Scan().interrupted);
    MediaObject song;
    ASSERT_TRUE(again.GetByPath("/Music/song.mp3", song));
    EXPECT_LT(0, song.info.duration_ms);
    RemoveTree(dir);
}

}  // namespace
}  // namespace mediahost
