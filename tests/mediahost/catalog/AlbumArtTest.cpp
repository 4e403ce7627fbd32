#include "apps/mediahost/catalog/AlbumArt.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/mediahost/MediaFiles.h"

namespace mediahost {
namespace {

using vrx_test::MakeTempDir;
using vrx_test::ReadFile;
using vrx_test::RemoveTree;

// Codec, width and height of a picture file as ffprobe reads it: "mjpeg,WxH".
std::string SizeOf(const std::string& path) {
    vrx_test::ChildResult r =
        vrx_test::RunChild({"ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_name,width,height", "-of", "default=nw=1:nk=1", path});
    std::istringstream lines(r.out);
    std::string codec, width, height;
    std::getline(lines, codec);
    std::getline(lines, width);
    std::getline(lines, height);
    return codec + "," + width + "x" + height;
}

TEST(AlbumArtTest, CoverNamesAndTheirOrder) {
    struct Case {
        const char* name;
        int rank;
    };
    const Case cases[] = {{"cover.jpg", 1}, {"Cover.JPG", 1}, {"folder.jpeg", 2},  {"album.png", 3},
                          {"FRONT.png", 4}, {"cover.gif", 0}, {"covers.jpg", 0},   {"cover", 0},
                          {".jpg", 0},      {"back.jpg", 0},  {"cover.jpg.txt", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rank, AlbumArt::CoverRank(c.name));
    }
}

// Pictures larger than a thumbnail are scaled into 160x160 with their
// aspect; smaller ones keep their size; both come out as JPEG.
TEST(AlbumArtTest, ThumbnailsFitTheBoxAsJpeg) {
    std::string dir = MakeTempDir("vrx_art_");
    ASSERT_FALSE(dir.empty());
    struct Case {
        const char* source;
        const char* size;  // ffprobe's "codec,WxH"
    };
    // A JPEG is decoded at 1/2, 1/4 or 1/8 of its size while that keeps
    // 160 on its long side; the thumbnail's size is the same either way.
    const Case cases[] = {
        {"testsrc=size=600x400", "mjpeg,160x106"},   {"testsrc=size=300x900", "mjpeg,53x160"},
        {"testsrc=size=160x160", "mjpeg,160x160"},   {"testsrc=size=64x48", "mjpeg,64x48"},
        {"testsrc=size=319x239", "mjpeg,160x119"},   {"testsrc=size=320x240", "mjpeg,160x120"},
        {"testsrc=size=1279x1279", "mjpeg,160x160"}, {"testsrc=size=1283x965", "mjpeg,160x120"},
        {"testsrc=size=250x1283", "mjpeg,31x160"}};
    int n = 0;
    for (const Case& c : cases) {
        for (const char* ext : {".jpg", ".png"}) {
            SCOPED_TRACE(std::string(c.source) + ext);
            std::string src = dir + "/src" + std::to_string(n++) + ext;
            ASSERT_TRUE(vrx_test::Run("ffmpeg -nostdin -v error -y -f lavfi -i " +
                                      std::string(c.source) + " -frames:v 1 '" + src + "'"));
            std::string jpeg;
            ASSERT_TRUE(AlbumArt::Thumbnail(ReadFile(src), jpeg));
            std::string out = src + ".thumb.jpg";
            vrx_test::WriteFile(out, jpeg);
            EXPECT_EQ(c.size, SizeOf(out));
        }
    }
    // The largest side decoded, and one pixel more.
    for (int side : {AlbumArt::kMaxSourceSide, AlbumArt::kMaxSourceSide + 1}) {
        for (const char* ext : {".png", ".jpg"}) {
            SCOPED_TRACE(std::to_string(side) + ext);
            std::string src = dir + "/wide" + std::to_string(side) + ext;
            // RGB and cropped: the colour source itself rounds to even sizes.
            ASSERT_TRUE(
                vrx_test::Run("ffmpeg -nostdin -v error -y -f lavfi -i color=size=8194x2 "
                              "-vf format=rgb24,crop=" +
                              std::to_string(side) + ":2:0:0 -frames:v 1 '" + src + "'"));
            std::string thumb;
            EXPECT_EQ(side == AlbumArt::kMaxSourceSide, AlbumArt::Thumbnail(ReadFile(src), thumb));
        }
    }
    std::string jpeg = "x";
    EXPECT_FALSE(AlbumArt::Thumbnail(vrx_test::RandomBytes(2048, 3), jpeg));
    EXPECT_TRUE(jpeg.empty());
    EXPECT_FALSE(AlbumArt::Thumbnail(
        std::string("\xFF\xD8\xFF\xE0", 4) + vrx_test::RandomBytes(2048, 4), jpeg));
    EXPECT_FALSE(AlbumArt::Thumbnail("", jpeg));
    RemoveTree(dir);
}

// Thumbnails are made once per source and found again by their request
// path; nothing else resolves.
TEST(AlbumArtTest, MadeOnceAndResolvedByName) {
    std::string dir = MakeTempDir("vrx_art_");
    ASSERT_FALSE(dir.empty());
    std::string src = dir + "/cover.png";
    ASSERT_TRUE(
        vrx_test::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240 "
                      "-frames:v 1 '" +
                      src + "'"));
    AlbumArt art(dir + "/art");
    std::string name = art.FromFile(src, "sig1");
    ASSERT_EQ(20u, name.size()) << name;
    EXPECT_EQ(name, art.FromFile(src, "sig1"));
    EXPECT_NE(name, art.FromFile(src, "sig2"));  // a new version of the file
    std::string picture_name = art.FromPicture(ReadFile(src));
    EXPECT_FALSE(picture_name.empty());
    EXPECT_EQ(picture_name, art.FromPicture(ReadFile(src)));
    EXPECT_EQ("", art.FromPicture("not a picture"));
    EXPECT_EQ("", art.FromFile(dir + "/missing.png", "sig3"));
    // A cover file of the largest size read, and one byte more (a PNG
    // decoder stops at its end chunk).
    for (int64_t size : {AlbumArt::kMaxSourceBytes, AlbumArt::kMaxSourceBytes + 1}) {
        SCOPED_TRACE(size);
        std::string big = ReadFile(src);
        big.resize(static_cast<size_t>(size), '\0');
        std::string path = dir + "/big" + std::to_string(size) + ".png";
        vrx_test::WriteFile(path, big);
        EXPECT_EQ(size == AlbumArt::kMaxSourceBytes, !art.FromFile(path, path).empty());
    }

    std::string file;
    ASSERT_TRUE(art.Resolve(AlbumArt::RequestPath(name), file));
    EXPECT_EQ(dir + "/art/" + name, file);
    EXPECT_EQ("mjpeg,160x120", SizeOf(file));
    for (const std::string& bad :
         {std::string("/.albumart/ABCDEF0123456789.jpg"),
          std::string("/.albumart/0000000000000000.jpg"), std::string("/.albumart/") + name + "x",
          std::string("/.albumart/../") + name, std::string("/albumart/") + name,
          std::string("/.albumart/") + name.substr(1),
          std::string("/.albumart/") + name.substr(0, 16) + ".png"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(art.Resolve(bad, file));
    }
    AlbumArt none("");
    EXPECT_EQ("", none.FromFile(src, "sig1"));
    EXPECT_FALSE(none.Resolve(AlbumArt::RequestPath(name), file));
    RemoveTree(dir);
}

// A video's thumbnail is one of its frames in the box; files without a
// video stream give none.
TEST(AlbumArtTest, VideosGiveAFrame) {
    std::string dir = MakeTempDir("vrx_art_");
    ASSERT_FALSE(dir.empty());
    const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i ";
    ASSERT_TRUE(vrx_test::Run(ff +
                              "testsrc=size=640x360:rate=25:duration=2 -c:v libx264 "
                              "-pix_fmt yuv420p '" +
                              dir + "/wide.mp4'"));
    ASSERT_TRUE(vrx_test::Run(ff + "testsrc=size=720x576:rate=25:duration=1 -c:v mpeg2video '" +
                              dir + "/dvd.mpg'"));
    ASSERT_TRUE(vrx_test::Run(ff + "sine=duration=1 -c:a libmp3lame '" + dir + "/tone.mp3'"));
    vrx_test::WriteFile(dir + "/random.mp4", vrx_test::RandomBytes(4096, 9));
    AlbumArt art(dir + "/art");
    std::string file;
    for (const auto& c :
         {std::make_pair("wide.mp4", "mjpeg,160x90"), std::make_pair("dvd.mpg", "mjpeg,160x128")}) {
        SCOPED_TRACE(c.first);
        std::string name = art.FromVideo(dir + "/" + c.first, c.first);
        ASSERT_TRUE(art.Resolve(AlbumArt::RequestPath(name), file)) << name;
        EXPECT_EQ(c.second, SizeOf(file));
        EXPECT_EQ(name, art.FromVideo(dir + "/" + c.first, c.first));
    }
    EXPECT_EQ("", art.FromVideo(dir + "/tone.mp3", "tone"));
    EXPECT_EQ("", art.FromVideo(dir + "/random.mp4", "random"));
    EXPECT_EQ("", art.FromVideo(dir + "/missing.mp4", "missing"));
    RemoveTree(dir);
}

}  // namespace
}  // namespace mediahost
