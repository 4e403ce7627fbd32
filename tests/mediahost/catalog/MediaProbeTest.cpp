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

// MPEG audio with or without an ID3 tag or a Xing header is opened with
// the MP3 demuxer straight away; bytes that only carry the name (a WAVE
// file, a tag before FLAC) are still read as what they are.
TEST(MediaProbeTest, ReadsMp3sDirectlyAndOtherAudioByItsBytes) {
    std::string dir = MakeTempDir("vrx_probe_");
    ASSERT_FALSE(dir.empty());
    const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1 ";
    ASSERT_TRUE(vrx_test::Run(ff + "-c:a libmp3lame -id3v2_version 0 -write_xing 0 '" + dir +
                              "/bare.mp3'"));
    ASSERT_TRUE(
        vrx_test::Run(ff + "-c:a libmp3lame -metadata title=Tagged '" + dir + "/tagged.mp3'"));
    ASSERT_TRUE(vrx_test::Run(ff + "-c:a pcm_s16le -f wav '" + dir + "/wave.mp3'"));
    ASSERT_TRUE(vrx_test::Run(ff + "-c:a flac -f flac '" + dir + "/plain.flac'"));
    // An ID3v2.3 tag (empty, 10 bytes of padding) before the FLAC stream.
    ASSERT_TRUE(
        vrx_test::Run("{ printf 'ID3\\003\\0\\0\\0\\0\\0\\012'; head -c 10 /dev/zero; cat '" + dir +
                      "/plain.flac'; } > '" + dir + "/tagged-flac.mp3'"));
    struct Case {
        const char* name;
        const char* codec;
        const char* title;
    } cases[] = {{"bare.mp3", "mp3", ""},
                 {"tagged.mp3", "mp3", "Tagged"},
                 {"wave.mp3", "pcm_s16le", ""},
                 {"tagged-flac.mp3", "flac", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaInfo info;
        ASSERT_TRUE(MediaProbe::Probe(dir + "/" + c.name, info));
        EXPECT_EQ(c.codec, info.audio_codec);
        EXPECT_EQ(c.title, info.title);
        EXPECT_NEAR(1000, static_cast<double>(info.duration_ms), 100);
        EXPECT_LT(0, info.sample_rate);
    }
    RemoveTree(dir);
}

// Music tags, the embedded picture and the codec details the DLNA
// profiles are chosen by, from files made by ffmpeg.
TEST(MediaProbeTest, ReadsMusicTagsPictureAndCodecDetails) {
    const std::string& dir = vrx_test::MusicOriginal();
    ASSERT_FALSE(dir.empty()) << "ffmpeg could not make the music files";
    MediaInfo info;
    std::string picture = "stale";
    ASSERT_TRUE(MediaProbe::Probe(dir + "/Album/a.mp3", info, &picture));
    EXPECT_EQ("One", info.title);
    EXPECT_EQ(1, info.track);
    EXPECT_EQ(1, info.disc);
    EXPECT_EQ(vrx_test::kGenre, info.genre);
    EXPECT_EQ(vrx_test::kAlbumArtist, info.album_artist);
    EXPECT_EQ(vrx_test::kComposer, info.composer);
    EXPECT_EQ("2001-05-06", info.date);
    EXPECT_TRUE(picture.empty());

    ASSERT_TRUE(MediaProbe::Probe(dir + "/Album/c.mp3", info, &picture));
    EXPECT_EQ(2, info.disc);
    EXPECT_EQ(0, picture.compare(0, 2, "\xFF\xD8")) << picture.size();
    EXPECT_TRUE(info.video_codec.empty());  // the picture is no video

    ASSERT_TRUE(MediaProbe::Probe(dir + "/Video/main.ts", info));
    EXPECT_EQ("h264", info.video_codec);
    EXPECT_EQ(77, info.video_profile);
    EXPECT_EQ(30, info.video_level);
    EXPECT_EQ(1, info.audio_profile);  // AAC LC
    EXPECT_EQ(25000, info.frame_rate_milli);
    EXPECT_EQ(188, info.ts_packet_size);
    ASSERT_TRUE(MediaProbe::Probe(dir + "/Video/main.mp4", info));
    EXPECT_EQ(0, info.ts_packet_size);
    ASSERT_TRUE(MediaProbe::Probe(dir + "/Video/dvd.mpg", info));
    EXPECT_EQ("mpeg2video", info.video_codec);
    EXPECT_EQ("mp2", info.audio_codec);
}

}  // namespace
}  // namespace mediahost
