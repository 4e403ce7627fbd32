#include "apps/mediahost/catalog/MediaProbe.h"

#include <gtest/gtest.h>

#include "tests/mediahost/MediaFiles.h"

namespace mediahost {
namespace {

using vrx_test::MakeTempDir;
using vrx_test::RemoveTree;
using vrx_test::WriteFile;

// Files whose content would make FFmpeg open other files or URLs are not
// read: only local files, only the demuxers of the media served.
TEST(MediaProbeTest, ReadsMediaButNoPlaylistOrScript) {
    ASSERT_FALSE(vrx_test::MediaOriginal().empty());
    std::string dir = MakeTempDir("vrx_probe_");
    ASSERT_FALSE(dir.empty());
    WriteFile(dir + "/list.mp4",
              "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:9/a.ts\n"
              "#EXT-X-ENDLIST\n");
    WriteFile(dir + "/concat.mp3",
              "ffconcat version 1.0\nfile '" + vrx_test::MediaOriginal() + "/Music/song.mp3'\n");
    WriteFile(dir + "/empty.mp4", "");
    MediaInfo info;
    for (const char* name : {"list.mp4", "concat.mp3", "empty.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(MediaProbe::Probe(dir + "/" + name, info));
        EXPECT_EQ(0, info.duration_ms);
    }
    ASSERT_TRUE(MediaProbe::Probe(vrx_test::MediaOriginal() + "/Music/song.mp3", info));
    EXPECT_EQ("mp3", info.audio_codec);
    EXPECT_EQ(2, info.channels);
    ASSERT_TRUE(MediaProbe::Probe(vrx_test::MediaOriginal() + "/Photos/icon.png", info));
    EXPECT_EQ(16, info.width);
    RemoveTree(dir);
}

}  // namespace
}  // namespace mediahost
