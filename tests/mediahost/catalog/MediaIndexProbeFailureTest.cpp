// test-labels: threaded
#include "apps/mediahost/catalog/MediaIndex.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>

#include "apps/mediahost/catalog/ProbeHelperPool.h"
#include "tests/mediahost/MediaFiles.h"

namespace mediahost {
namespace {

using vrx_test::MakeTempDir;
using vrx_test::RemoveTree;
using vrx_test::WriteFile;

// Goes to SetProgram with the fake helper. The hanging script sleeps 600 seconds, so no answer can
// come within these 1.5.
constexpr std::chrono::milliseconds kFakeAnswerTime{1500};

// A probe helper that hangs or crashes on every file leaves each file
// indexed without details, and the index answering.
TEST(MediaIndexProbeFailureTest, FilesAreIndexedWithoutDetailsWhenTheHelperFails) {
    struct Case {
        const char* what;
        const char* script;
    };
    // With exec the sleep takes over the shell's process, so ending the helper leaves no sleeping
    // child behind. In the second script $$ is the shell's own process id, so the helper dies of
    // the signal without answering.
    const Case cases[] = {{"hangs", "#!/bin/sh\nexec sleep 600\n"},
                          {"crashes", "#!/bin/sh\nkill -SEGV $$\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = MakeTempDir("vrx_probefail_");
        ASSERT_FALSE(dir.empty());
        std::string media = vrx_test::CopyMediaFolder(dir);
        ASSERT_FALSE(media.empty());
        char real[PATH_MAX];
        ASSERT_NE(nullptr, ::realpath(media.c_str(), real));
        std::string fake = dir + "/fake";
        WriteFile(fake, c.script);
        ::chmod(fake.c_str(), 0755);
        // The fake must be in place before Scan, the call that reads the files.
        ProbeHelperPool::Shared().SetProgram(fake, kFakeAnswerTime);

        MediaIndex index;
        std::string error;
        ASSERT_TRUE(index.Open(dir + "/index.db", real, error, dir + "/art")) << error;
        ScanStats stats = index.Scan();
        // No file counts as probed: the five that a working helper reads join broken.mp4, 5 + 1 =
        // 6.
        EXPECT_EQ(0, stats.probed);
        EXPECT_EQ(6, stats.unreadable);  // broken.mp4 too, as ever
        for (const char* path : {"/clip.mp4", "/Music/song.mp3", "/Photos/photo.jpg"}) {
            SCOPED_TRACE(path);
            MediaObject o;
            ASSERT_TRUE(index.GetByPath(path, o));
            EXPECT_EQ(0, o.info.duration_ms);
            EXPECT_EQ(0, o.info.width);
            EXPECT_TRUE(o.art.empty());
        }
        MediaObject music;
        ASSERT_TRUE(index.GetByPath("/Music", music));
        std::vector<MediaObject> children;
        int64_t total = 0;
        ASSERT_TRUE(index.Children(music.id, {}, 0, 0, children, total));
        // Both songs stay children of their folder though neither could be read.
        EXPECT_EQ(2, total);
        RemoveTree(dir);
    }
    // The pool is shared, so the last fake would otherwise serve later tests in the same process.
    ProbeHelperPool::Shared().SetProgram(vrx_test::TestProbeHelper());
}

}  // namespace
}  // namespace mediahost
